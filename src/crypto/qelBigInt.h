// A small multi-precision integer module for the RSA public operation: big-endian
// bytes to numbers and back, and a power modulo M by Montgomery multiplication, with
// the signed arithmetic, reductions and binary extended Euclid that serve it.
#pragma once

#include "rtl/SysUtils.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vesk {

// A number that would not fit its record, or a zero modulus.
class EBigIntError : public Exception {
    using Exception::Exception;
};

constexpr std::int32_t BigIntLimbs = 768; // 24,576 bits

// Limbs[0] is the least significant limb ("limb 1"). After every operation the number
// is normalised: Count is lowered while the top limb is zero and Count is above 1, so
// zero is Count 1 with a zero limb. Sign is 1 for non-negative, 0 for negative; zero
// may carry either sign.
struct TBigInt {
    std::int32_t Count = 1;
    std::uint32_t Limbs[BigIntLimbs] = {1};
    std::uint8_t Sign = 1;
};
using PBigInt = std::unique_ptr<TBigInt>;

// A new number is 1.
PBigInt NewBig();

// Unsigned big-endian bytes; Sign is left as it was. More significant bytes than the
// record holds raise EBigIntError.
void BigFromBytes(TBigInt& X, const std::uint8_t* Bytes, std::size_t Length);
// The Count limbs most significant first, each big-endian: 4 * Count bytes.
void BigToBytes(const TBigInt& X, std::vector<std::uint8_t>& Bytes);

void BigSetZero(TBigInt& X);
void BigSetValue(TBigInt& X, std::uint32_t Value);
bool BigIsZero(const TBigInt& X);
bool BigIsEven(const TBigInt& X);
// Bit Index (1-based) of the magnitude.
bool BigTestBit(const TBigInt& X, std::int32_t Index);
// R = X * 2^Bits (magnitude; sign kept).
void BigShiftLeft(const TBigInt& X, std::int32_t Bits, TBigInt& R);

// Results go to R; an operand may also be R. Results that do not fit raise EBigIntError.
void BigAdd(const TBigInt& A, const TBigInt& B, TBigInt& R);
void BigSub(const TBigInt& A, const TBigInt& B, TBigInt& R);
void BigMul(const TBigInt& A, const TBigInt& B, TBigInt& R);
bool BigAbsGreater(const TBigInt& A, const TBigInt& B);
bool BigEqual(const TBigInt& A, const TBigInt& B);
// |A| mod M by Fibonacci multiples of M; 0 .. M - 1. A zero M raises EBigIntError.
void BigMod(const TBigInt& A, const TBigInt& M, TBigInt& R);
std::int32_t BigBitLength(const TBigInt& A);
// Binary extended Euclid over positive X and Y: G = gcd, D with D * X = G (mod Y),
// made non-negative.
void BigExtGcd(const TBigInt& X, const TBigInt& Y, TBigInt& G, TBigInt& D);
// X * Y * b^-n mod M for X, Y below M, n = M's limb count, MPrime = -M^-1 mod 2^32.
void BigMontMul(const TBigInt& X, const TBigInt& Y, const TBigInt& M, std::uint32_t MPrime, TBigInt& R);
// X^E mod M. E = 0 gives 1 mod M; an even M is handled apart from the Montgomery path
// (which needs an odd modulus); a zero M raises EBigIntError.
void BigModPow(const TBigInt& X, const TBigInt& E, const TBigInt& M, TBigInt& R);

} // namespace vesk
