#include "qelBigInt.h"

#include "qelCryptoMessages.h"

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

using Limb = std::uint32_t;
using Wide = std::uint64_t;

PBigInt Temp() {
    return std::make_unique<TBigInt>();
}

[[noreturn]] void Overflow() {
    throw EBigIntError(crypto_msg::BigIntCapacity);
}

// Significant limbs of the magnitude; 0 for zero (a Count of 0 reads as zero).
std::int32_t Eff(const TBigInt& X) {
    std::int32_t n = std::clamp(X.Count, 0, BigIntLimbs);
    while (n > 0 && X.Limbs[n - 1] == 0) {
        --n;
    }
    return n;
}

// Stores N limbs as the magnitude of R with Sign; zero is stored non-negative.
void Store(TBigInt& R, const Limb* Src, std::int32_t N, std::uint8_t Sign) {
    while (N > 0 && Src[N - 1] == 0) {
        --N;
    }
    if (N > BigIntLimbs) {
        Overflow();
    }
    std::memmove(R.Limbs, Src, static_cast<std::size_t>(N) * sizeof(Limb));
    if (N == 0) {
        R.Limbs[0] = 0;
        Sign = 1;
    }
    R.Count = std::max(N, 1);
    R.Sign = Sign;
}

int CmpMag(const TBigInt& A, const TBigInt& B) {
    const std::int32_t na = Eff(A), nb = Eff(B);
    if (na != nb) {
        return na < nb ? -1 : 1;
    }
    for (std::int32_t i = na - 1; i >= 0; --i) {
        if (A.Limbs[i] != B.Limbs[i]) {
            return A.Limbs[i] < B.Limbs[i] ? -1 : 1;
        }
    }
    return 0;
}

void AddMag(const TBigInt& A, const TBigInt& B, TBigInt& R, std::uint8_t Sign) {
    const std::int32_t na = Eff(A), nb = Eff(B), n = std::max(na, nb);
    Limb out[BigIntLimbs + 1];
    Wide carry = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        carry += static_cast<Wide>(i < na ? A.Limbs[i] : 0) + (i < nb ? B.Limbs[i] : 0);
        out[i] = static_cast<Limb>(carry);
        carry >>= 32;
    }
    out[n] = static_cast<Limb>(carry);
    Store(R, out, n + 1, Sign);
}

// |A| - |B| for |A| >= |B|.
void SubMag(const TBigInt& A, const TBigInt& B, TBigInt& R, std::uint8_t Sign) {
    const std::int32_t na = Eff(A), nb = Eff(B);
    Limb out[BigIntLimbs];
    Wide borrow = 0;
    for (std::int32_t i = 0; i < na; ++i) {
        const Wide d = static_cast<Wide>(A.Limbs[i]) - (i < nb ? B.Limbs[i] : 0) - borrow;
        out[i] = static_cast<Limb>(d);
        borrow = (d >> 63) & 1;
    }
    Store(R, out, na, Sign);
}

void Copy(const TBigInt& X, TBigInt& R) {
    if (&X != &R) {
        Store(R, X.Limbs, Eff(X), X.Sign);
    }
}

void ShiftRight1(TBigInt& X) {
    const std::int32_t n = Eff(X);
    for (std::int32_t i = 0; i < n; ++i) {
        X.Limbs[i] = (X.Limbs[i] >> 1) | (i + 1 < n ? X.Limbs[i + 1] << 31 : 0);
    }
    Store(X, X.Limbs, n, X.Sign);
}

std::int32_t TrailingZeroBits(const TBigInt& X) {
    const std::int32_t n = Eff(X);
    for (std::int32_t i = 0; i < n; ++i) {
        if (X.Limbs[i] != 0) {
            return i * 32 + __builtin_ctz(X.Limbs[i]);
        }
    }
    return 0;
}

void ShiftRightBits(const TBigInt& X, std::int32_t Bits, TBigInt& R) {
    const std::int32_t n = Eff(X), limbs = Bits / 32, bits = Bits % 32;
    Limb out[BigIntLimbs];
    std::int32_t m = 0;
    for (std::int32_t i = limbs; i < n; ++i) {
        Limb v = X.Limbs[i] >> bits;
        if (bits != 0 && i + 1 < n) {
            v |= X.Limbs[i + 1] << (32 - bits);
        }
        out[m++] = v;
    }
    Store(R, out, m, X.Sign);
}

// The low Bits bits of |X|.
void KeepLowBits(const TBigInt& X, std::int32_t Bits, TBigInt& R) {
    std::int32_t n = std::min(Eff(X), (Bits + 31) / 32);
    Limb out[BigIntLimbs];
    std::memcpy(out, X.Limbs, static_cast<std::size_t>(n) * sizeof(Limb));
    if (n == (Bits + 31) / 32 && Bits % 32 != 0) {
        out[n - 1] &= (Limb{1} << (Bits % 32)) - 1;
    }
    Store(R, out, n, 1);
}

// |A| mod M bit by bit: double, add the bit, subtract M when the remainder reaches it.
void ModBitwise(const TBigInt& A, const TBigInt& M, TBigInt& R) {
    const std::int32_t nm = Eff(M);
    Limb rem[BigIntLimbs + 1] = {};
    const std::int32_t nr = nm + 1;
    for (std::int32_t bit = BigBitLength(A); bit >= 1; --bit) {
        Limb carry = BigTestBit(A, bit) ? 1 : 0;
        for (std::int32_t i = 0; i < nr; ++i) {
            const Limb v = rem[i];
            rem[i] = (v << 1) | carry;
            carry = v >> 31;
        }
        // rem >= M ?
        bool ge = true;
        for (std::int32_t i = nr - 1; i >= 0; --i) {
            const Limb m = i < nm ? M.Limbs[i] : 0;
            if (rem[i] != m) {
                ge = rem[i] > m;
                break;
            }
        }
        if (ge) {
            Wide borrow = 0;
            for (std::int32_t i = 0; i < nr; ++i) {
                const Wide d = static_cast<Wide>(rem[i]) - (i < nm ? M.Limbs[i] : 0) - borrow;
                rem[i] = static_cast<Limb>(d);
                borrow = (d >> 63) & 1;
            }
        }
    }
    Store(R, rem, nr, 1);
}

// Halves an even signed number exactly.
void HalveSigned(TBigInt& X) {
    ShiftRight1(X);
}

// Steps 2 to 5 of the power: Montgomery ladder over every bit of E (E >= 1), M odd.
void MontgomeryPow(const TBigInt& X, const TBigInt& E, const TBigInt& M, TBigInt& R) {
    const std::int32_t n = Eff(M);
    auto low = Temp(), b = Temp(), g = Temp(), d = Temp();
    BigSetValue(*low, M.Limbs[0]);
    BigSetValue(*b, 1);
    BigShiftLeft(*b, 32, *b);
    BigExtGcd(*low, *b, *g, *d);
    const Limb mPrime = static_cast<Limb>(0u - d->Limbs[0]);

    auto p = Temp(), xr = Temp(), t = Temp(), one = Temp();
    BigSetValue(*t, 1);
    BigShiftLeft(*t, 32 * n, *t);
    BigMod(*t, M, *p); // the Montgomery form of 1
    BigMod(X, M, *t);  // a smaller X gives the same power and stays within the record
    BigShiftLeft(*t, 32 * n, *t);
    BigMod(*t, M, *xr);
    for (std::int32_t bit = BigBitLength(E); bit >= 1; --bit) {
        BigMontMul(*p, *p, M, mPrime, *p);
        if (BigTestBit(E, bit)) {
            BigMontMul(*p, *xr, M, mPrime, *p);
        }
    }
    BigSetValue(*one, 1);
    BigMontMul(*p, *one, M, mPrime, R);
}

// X^E mod M for an odd M and E >= 1; an even E goes through its odd part and squarings.
void OddModulusPow(const TBigInt& X, const TBigInt& E, const TBigInt& M, TBigInt& R) {
    if (!BigIsEven(E)) {
        MontgomeryPow(X, E, M, R);
        return;
    }
    const std::int32_t t = TrailingZeroBits(E);
    auto oddE = Temp(), y = Temp(), sq = Temp();
    ShiftRightBits(E, t, *oddE);
    MontgomeryPow(X, *oddE, M, *y);
    for (std::int32_t i = 0; i < t; ++i) {
        BigMul(*y, *y, *sq);
        ModBitwise(*sq, M, *y);
    }
    Copy(*y, R);
}

} // namespace

// Montgomery multiplication needs an odd modulus. An even one is split as 2^s * q with
// q odd: the power modulo q and modulo 2^s are joined again by the Chinese remainder
// theorem, so every modulus gives the exact power.
namespace {
void EvenModulusPow(const TBigInt& X, const TBigInt& E, const TBigInt& M, TBigInt& R) {
    const std::int32_t s = TrailingZeroBits(M);
    auto q = Temp(), a = Temp(), c = Temp(), base = Temp(), t = Temp();
    ShiftRightBits(M, s, *q);
    q->Sign = 1;
    if (Eff(*q) == 1 && q->Limbs[0] == 1) {
        BigSetZero(*a);
    } else {
        OddModulusPow(X, E, *q, *a);
    }
    // Modulo 2^s: square and multiply keeping the low s bits.
    KeepLowBits(X, s, *base);
    BigSetValue(*c, 1);
    KeepLowBits(*c, s, *c);
    for (std::int32_t bit = BigBitLength(E); bit >= 1; --bit) {
        BigMul(*c, *c, *t);
        KeepLowBits(*t, s, *c);
        if (BigTestBit(E, bit)) {
            BigMul(*c, *base, *t);
            KeepLowBits(*t, s, *c);
        }
    }
    if (Eff(*q) == 1 && q->Limbs[0] == 1) {
        Copy(*c, R);
        return;
    }
    // R = a + q * (((c - a) * q^-1) mod 2^s).
    auto twoS = Temp(), g = Temp(), qInv = Temp(), h = Temp();
    BigSetValue(*twoS, 1);
    BigShiftLeft(*twoS, s, *twoS);
    BigExtGcd(*q, *twoS, *g, *qInv);
    KeepLowBits(*a, s, *t);
    BigAdd(*c, *twoS, *h);
    BigSub(*h, *t, *h);
    KeepLowBits(*h, s, *h);
    BigMul(*h, *qInv, *t);
    KeepLowBits(*t, s, *h);
    BigMul(*q, *h, *t);
    BigAdd(*a, *t, R);
}
} // namespace

PBigInt NewBig() {
    return std::make_unique<TBigInt>();
}

void BigFromBytes(TBigInt& X, const std::uint8_t* Bytes, std::size_t Length) {
    // Leading zero bytes carry no value; only significant ones must fit.
    while (Length > 0 && *Bytes == 0) {
        ++Bytes;
        --Length;
    }
    if (Length > static_cast<std::size_t>(BigIntLimbs) * 4) {
        Overflow();
    }
    const std::int32_t n = static_cast<std::int32_t>((Length + 3) / 4);
    for (std::int32_t i = 0; i < n; ++i) {
        Limb v = 0;
        // Limb i holds bytes Length-4(i+1) .. Length-4i-1 (fewer for the top limb).
        const std::size_t end = Length - 4 * static_cast<std::size_t>(i);
        const std::size_t begin = end >= 4 ? end - 4 : 0;
        for (std::size_t k = begin; k < end; ++k) {
            v = (v << 8) | Bytes[k];
        }
        X.Limbs[i] = v;
    }
    if (n == 0) {
        X.Limbs[0] = 0;
    }
    X.Count = std::max(n, 1);
}

void BigToBytes(const TBigInt& X, std::vector<std::uint8_t>& Bytes) {
    const std::int32_t n = std::max(Eff(X), 1);
    Bytes.assign(static_cast<std::size_t>(n) * 4, 0);
    for (std::int32_t i = 0; i < n; ++i) {
        const Limb v = i < Eff(X) ? X.Limbs[i] : 0;
        std::uint8_t* p = Bytes.data() + (n - 1 - i) * 4;
        p[0] = static_cast<std::uint8_t>(v >> 24);
        p[1] = static_cast<std::uint8_t>(v >> 16);
        p[2] = static_cast<std::uint8_t>(v >> 8);
        p[3] = static_cast<std::uint8_t>(v);
    }
}

void BigSetZero(TBigInt& X) {
    X.Count = 1;
    X.Limbs[0] = 0;
    X.Sign = 1;
}

void BigSetValue(TBigInt& X, std::uint32_t Value) {
    X.Count = 1;
    X.Limbs[0] = Value;
    X.Sign = 1;
}

bool BigIsZero(const TBigInt& X) {
    return Eff(X) == 0;
}

bool BigIsEven(const TBigInt& X) {
    return Eff(X) == 0 || (X.Limbs[0] & 1) == 0;
}

bool BigTestBit(const TBigInt& X, std::int32_t Index) {
    if (Index < 1) {
        return false;
    }
    const std::int32_t i = Index - 1;
    return i / 32 < Eff(X) && ((X.Limbs[i / 32] >> (i % 32)) & 1) != 0;
}

void BigShiftLeft(const TBigInt& X, std::int32_t Bits, TBigInt& R) {
    const std::int32_t n = Eff(X), limbs = Bits / 32, bits = Bits % 32;
    if (n == 0) {
        BigSetZero(R);
        return;
    }
    if (n + limbs > BigIntLimbs + 1) {
        Overflow();
    }
    Limb out[BigIntLimbs + 2] = {};
    for (std::int32_t i = 0; i < n; ++i) {
        out[i + limbs] |= X.Limbs[i] << bits;
        if (bits != 0) {
            out[i + limbs + 1] |= X.Limbs[i] >> (32 - bits);
        }
    }
    Store(R, out, n + limbs + 1, X.Sign);
}

void BigAdd(const TBigInt& A, const TBigInt& B, TBigInt& R) {
    if (A.Sign == B.Sign) {
        AddMag(A, B, R, A.Sign);
    } else if (CmpMag(A, B) >= 0) {
        SubMag(A, B, R, A.Sign);
    } else {
        SubMag(B, A, R, B.Sign);
    }
}

void BigSub(const TBigInt& A, const TBigInt& B, TBigInt& R) {
    auto negB = Temp();
    Copy(B, *negB);
    negB->Sign = B.Sign ? 0 : 1;
    BigAdd(A, *negB, R);
}

void BigMul(const TBigInt& A, const TBigInt& B, TBigInt& R) {
    const std::int32_t na = Eff(A), nb = Eff(B);
    if (na == 0 || nb == 0) {
        BigSetZero(R);
        return;
    }
    if (na + nb > BigIntLimbs + 1) {
        Overflow();
    }
    auto out = std::make_unique<Limb[]>(static_cast<std::size_t>(na + nb));
    for (std::int32_t j = 0; j < nb; ++j) {
        Wide carry = 0;
        const Wide bj = B.Limbs[j];
        for (std::int32_t i = 0; i < na; ++i) {
            carry += static_cast<Wide>(A.Limbs[i]) * bj + out[i + j];
            out[i + j] = static_cast<Limb>(carry);
            carry >>= 32;
        }
        out[na + j] = static_cast<Limb>(carry);
    }
    Store(R, out.get(), na + nb, A.Sign == B.Sign ? 1 : 0);
}

bool BigAbsGreater(const TBigInt& A, const TBigInt& B) {
    return CmpMag(A, B) > 0;
}

bool BigEqual(const TBigInt& A, const TBigInt& B) {
    if (CmpMag(A, B) != 0) {
        return false;
    }
    return A.Sign == B.Sign || BigIsZero(A);
}

void BigMod(const TBigInt& A, const TBigInt& M, TBigInt& R) {
    if (BigIsZero(M)) {
        throw EBigIntError(crypto_msg::BigIntZeroModulus);
    }
    const int c = CmpMag(A, M);
    if (c <= 0) {
        if (c < 0) {
            Store(R, A.Limbs, Eff(A), 1);
        } else {
            BigSetZero(R);
        }
        return;
    }
    // Multiples of M grow as Fibonacci numbers until one reaches A; walking back down the
    // same sequence (F(k-1) = F(k+1) - F(k)) each multiple that fits is subtracted.
    auto prev = Temp(), cur = Temp(), rem = Temp(), t = Temp();
    Store(*prev, M.Limbs, Eff(M), 1);
    AddMag(M, M, *cur, 1);
    std::int64_t k = 2;
    while (CmpMag(*cur, A) < 0) {
        AddMag(*cur, *prev, *t, 1);
        Copy(*cur, *prev);
        Copy(*t, *cur);
        ++k;
    }
    Store(*rem, A.Limbs, Eff(A), 1);
    for (; k >= 1; --k) {
        if (CmpMag(*cur, *rem) <= 0) {
            SubMag(*rem, *cur, *rem, 1);
        }
        if (k > 1) {
            SubMag(*cur, *prev, *t, 1);
            Copy(*prev, *cur);
            Copy(*t, *prev);
        }
    }
    Copy(*rem, R);
}

std::int32_t BigBitLength(const TBigInt& A) {
    const std::int32_t n = Eff(A);
    if (n == 0) {
        return 0;
    }
    return 32 * (n - 1) + (32 - __builtin_clz(A.Limbs[n - 1]));
}

void BigExtGcd(const TBigInt& X, const TBigInt& Y, TBigInt& G, TBigInt& D) {
    if (BigIsZero(X) || BigIsZero(Y)) {
        // Nothing to invert; the loop below would not end.
        Store(G, BigIsZero(X) ? Y.Limbs : X.Limbs, BigIsZero(X) ? Eff(Y) : Eff(X), 1);
        BigSetZero(D);
        return;
    }
    auto x = Temp(), y = Temp(), u = Temp(), v = Temp();
    auto a = Temp(), b = Temp(), c = Temp(), d = Temp();
    Store(*x, X.Limbs, Eff(X), 1);
    Store(*y, Y.Limbs, Eff(Y), 1);
    std::int32_t shift = 0;
    while (BigIsEven(*x) && BigIsEven(*y)) {
        ShiftRight1(*x);
        ShiftRight1(*y);
        ++shift;
    }
    Copy(*y, *u);
    Copy(*x, *v);
    BigSetValue(*a, 1);
    BigSetZero(*b);
    BigSetZero(*c);
    BigSetValue(*d, 1);
    do {
        while (BigIsEven(*u)) {
            ShiftRight1(*u);
            if (BigIsEven(*a) && BigIsEven(*b)) {
                HalveSigned(*a);
                HalveSigned(*b);
            } else {
                BigAdd(*a, *x, *a);
                HalveSigned(*a);
                BigSub(*b, *y, *b);
                HalveSigned(*b);
            }
        }
        while (BigIsEven(*v)) {
            ShiftRight1(*v);
            if (BigIsEven(*c) && BigIsEven(*d)) {
                HalveSigned(*c);
                HalveSigned(*d);
            } else {
                BigAdd(*c, *x, *c);
                HalveSigned(*c);
                BigSub(*d, *y, *d);
                HalveSigned(*d);
            }
        }
        if (CmpMag(*u, *v) >= 0) {
            BigSub(*u, *v, *u);
            BigSub(*a, *c, *a);
            BigSub(*b, *d, *b);
        } else {
            BigSub(*v, *u, *v);
            BigSub(*c, *a, *c);
            BigSub(*d, *b, *d);
        }
    } while (!BigIsZero(*u));
    BigShiftLeft(*v, shift, G);
    auto yPos = Temp();
    Store(*yPos, Y.Limbs, Eff(Y), 1);
    while (d->Sign == 0 && !BigIsZero(*d)) {
        BigAdd(*d, *yPos, *d);
    }
    Copy(*d, D);
}

void BigMontMul(const TBigInt& X, const TBigInt& Y, const TBigInt& M, std::uint32_t MPrime, TBigInt& R) {
    const std::int32_t n = Eff(M);
    if (n == 0) {
        BigSetZero(R);
        return;
    }
    const std::int32_t nx = Eff(X), ny = Eff(Y);
    Limb a[BigIntLimbs + 2] = {};
    const Limb y0 = ny > 0 ? Y.Limbs[0] : 0;
    for (std::int32_t i = 0; i < n; ++i) {
        // Every product runs over all n limbs, whatever the operands' own counts.
        const Wide xi = i < nx ? X.Limbs[i] : 0;
        const Wide u = static_cast<Limb>((a[0] + static_cast<Limb>(xi * y0)) * MPrime);
        Wide c1 = 0, c2 = 0;
        for (std::int32_t j = 0; j < n; ++j) {
            const Wide yj = j < ny ? Y.Limbs[j] : 0;
            const Wide t = a[j] + xi * yj + c1;
            c1 = t >> 32;
            const Wide s = static_cast<Limb>(t) + u * M.Limbs[j] + c2;
            c2 = s >> 32;
            if (j > 0) {
                a[j - 1] = static_cast<Limb>(s);
            }
        }
        const Wide top = static_cast<Wide>(a[n]) + c1 + c2;
        a[n - 1] = static_cast<Limb>(top);
        a[n] = a[n + 1] + static_cast<Limb>(top >> 32);
        a[n + 1] = 0;
    }
    // A >= M: subtract M once.
    bool ge = a[n] != 0;
    if (!ge) {
        ge = true;
        for (std::int32_t i = n - 1; i >= 0; --i) {
            if (a[i] != M.Limbs[i]) {
                ge = a[i] > M.Limbs[i];
                break;
            }
        }
    }
    if (ge) {
        Wide borrow = 0;
        for (std::int32_t i = 0; i <= n; ++i) {
            const Wide d = static_cast<Wide>(a[i]) - (i < n ? M.Limbs[i] : 0) - borrow;
            a[i] = static_cast<Limb>(d);
            borrow = (d >> 63) & 1;
        }
    }
    Store(R, a, n + 1, 1);
}

void BigModPow(const TBigInt& X, const TBigInt& E, const TBigInt& M, TBigInt& R) {
    if (BigIsZero(M)) {
        throw EBigIntError(crypto_msg::BigIntZeroModulus);
    }
    auto m = Temp();
    Store(*m, M.Limbs, Eff(M), 1);
    if (BigIsZero(E)) {
        // X^0 = 1; the squaring path would never find an odd part of 0.
        auto one = Temp();
        BigSetValue(*one, 1);
        BigMod(*one, *m, R);
        return;
    }
    if (BigIsEven(*m)) {
        EvenModulusPow(X, E, *m, R);
    } else {
        OddModulusPow(X, E, *m, R);
    }
}

} // namespace vesk
