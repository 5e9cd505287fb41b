// Big integers: conversions, signed arithmetic, reductions, and the modular power
// against Python's pow for 2048-bit values.
#include "CryptoTestUtil.h"
#include "qelBigInt.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

PBigInt FromHex(const std::string& Hex) {
    const Bytes b = vesk::test::FromHex((Hex.size() % 2 ? "0" : "") + Hex);
    auto x = NewBig();
    BigFromBytes(*x, b.data(), b.size());
    return x;
}

PBigInt Small(std::int64_t V) {
    auto x = NewBig();
    BigSetValue(*x, static_cast<std::uint32_t>(V < 0 ? -V : V));
    x->Sign = V < 0 ? 0 : 1;
    return x;
}

std::string Hex(const TBigInt& X) {
    std::vector<std::uint8_t> b;
    BigToBytes(X, b);
    std::string s = ToHex(b.data(), b.size());
    const auto nz = s.find_first_not_of('0');
    return nz == std::string::npos ? "0" : s.substr(nz);
}

TEST(BigInt, BytesConversion) {
    const std::uint8_t one[] = {0, 0, 1};
    auto x = NewBig();
    BigFromBytes(*x, one, 3);
    EXPECT_EQ(x->Count, 1);
    EXPECT_EQ(x->Limbs[0], 1u);
    const std::uint8_t five[] = {1, 2, 3, 4, 5};
    BigFromBytes(*x, five, 5);
    EXPECT_EQ(x->Count, 2);
    EXPECT_EQ(x->Limbs[0], 0x02030405u);
    EXPECT_EQ(x->Limbs[1], 0x01u);
    std::vector<std::uint8_t> out;
    BigToBytes(*NewBig(), out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 0, 1}));
    BigToBytes(*x, out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 0, 1, 2, 3, 4, 5}));
    // More significant bytes than the record holds are refused, leading zeros are not.
    Bytes big(3073, 0);
    big[1] = 1;
    EXPECT_NO_THROW(BigFromBytes(*x, big.data(), big.size()));
    big[0] = 1;
    EXPECT_THROW(BigFromBytes(*x, big.data(), big.size()), EBigIntError);
}

TEST(BigInt, SignedArithmetic) {
    auto r = NewBig();
    BigAdd(*Small(5), *Small(-7), *r);
    EXPECT_TRUE(BigEqual(*r, *Small(-2)));
    BigSub(*Small(-5), *Small(-7), *r);
    EXPECT_TRUE(BigEqual(*r, *Small(2)));
    BigAdd(*Small(-5), *Small(-7), *r);
    EXPECT_TRUE(BigEqual(*r, *Small(-12)));
    auto negZero = Small(0);
    negZero->Sign = 0;
    EXPECT_TRUE(BigEqual(*Small(0), *negZero));
    EXPECT_FALSE(BigEqual(*Small(3), *Small(-3)));
    BigMul(*Small(-6), *Small(7), *r);
    EXPECT_TRUE(BigEqual(*r, *Small(-42)));
    BigMul(*FromHex("ffffffffffffffff"), *FromHex("ffffffff"), *r);
    EXPECT_EQ(Hex(*r), "fffffffeffffffff00000001");
    EXPECT_TRUE(BigAbsGreater(*Small(-9), *Small(8)));
    EXPECT_EQ(BigBitLength(*FromHex("1ffff")), 17);
    EXPECT_EQ(BigBitLength(*Small(0)), 0);
}

TEST(BigInt, ModReductions) {
    auto r = NewBig();
    const auto m = FromHex("fedcba9876543210fedcba98765432101");
    auto multiple = NewBig();
    BigMul(*m, *FromHex("123456789abcdef"), *multiple);
    BigMod(*multiple, *m, *r);
    EXPECT_TRUE(BigIsZero(*r));
    auto mMinus1 = NewBig();
    BigSub(*m, *Small(1), *mMinus1);
    BigMod(*mMinus1, *m, *r);
    EXPECT_TRUE(BigEqual(*r, *mMinus1));
    BigMod(*m, *m, *r);
    EXPECT_TRUE(BigIsZero(*r));
    EXPECT_THROW(BigMod(*m, *Small(0), *r), EBigIntError);
}

TEST(BigInt, ExtGcdInvertsTheLowestLimb) {
    auto b = NewBig(), g = NewBig(), d = NewBig();
    BigSetValue(*b, 1);
    BigShiftLeft(*b, 32, *b);
    BigExtGcd(*Small(0x89ABCDEF), *b, *g, *d);
    EXPECT_EQ(Hex(*g), "1");
    EXPECT_EQ(d->Sign, 1);
    EXPECT_EQ(static_cast<std::uint32_t>(0x89ABCDEFu * d->Limbs[0]), 1u);
}

TEST(BigInt, ModPowSmallCases) {
    auto r = NewBig();
    BigModPow(*Small(4), *Small(13), *Small(497), *r);
    EXPECT_EQ(Hex(*r), "1bd"); // 445
    BigModPow(*Small(0), *Small(13), *Small(497), *r);
    EXPECT_TRUE(BigIsZero(*r));
    BigModPow(*Small(1000), *Small(1), *Small(497), *r);
    EXPECT_EQ(Hex(*r), "6"); // 1000 mod 497
}

// Python's pow is the oracle for every case: odd moduli (odd and even exponents, the
// 65537 of RSA, a modulus with a zero top limb in its running values), even moduli,
// and an exponent of zero.
TEST(BigInt, ModPowEqualsPythonPowFor2048BitValues) {
    struct Case {
        std::string X, E, M;
    };
    std::vector<Case> cases;
    auto hex = [](std::size_t bytes, std::uint32_t seed, std::uint8_t top, std::uint8_t low) {
        Bytes b = PseudoRandomBytes(bytes, seed);
        b[0] = top;
        b[bytes - 1] = low;
        return ToHex(b);
    };
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::string m = hex(256, 100 + i, 0xC1, 0x01 | static_cast<std::uint8_t>(i * 2)); // odd
        cases.push_back({hex(256, 200 + i, 0x7F, 0x33), "10001", m});
        cases.push_back({hex(256, 300 + i, 0x45, 0x10), hex(256, 400 + i, 0x9A, 0x55), m}); // odd E
        cases.push_back({hex(256, 500 + i, 0x12, 0x77), hex(256, 600 + i, 0x9A, 0x40), m}); // even E
        cases.push_back(
            {hex(256, 700 + i, 0xFF, 0x01), hex(8, 800 + i, 0x01, 0x00), hex(256, 900 + i, 0xAB, 0x10)});
    }
    cases.push_back({hex(256, 1000, 0x10, 0x01), "2", hex(256, 1001, 0x80, 0x03)});         // E = 2
    cases.push_back({hex(256, 1002, 0x10, 0x01), "0", hex(256, 1003, 0x80, 0x03)});         // E = 0
    cases.push_back({hex(300, 1004, 0xFF, 0x01), "10001", hex(256, 1005, 0x80, 0x05)});     // X above M
    cases.push_back({"3", hex(256, 1006, 0x00, 0x01), "10000000000000000000000000000000"}); // M = 2^124
    cases.push_back({"00000000" + hex(252, 1007, 0x01, 0x02), "10001",
                     "00000001" + std::string(496, '0') + "0000000000000000000000f1"});
    std::string input;
    for (const auto& c : cases) {
        input += c.X + " " + c.E + " " + c.M + "\n";
    }
    const TToolResult py = RunTool({"python3", ScriptPath("crypto_modpow.py")}, "", input);
    ASSERT_EQ(py.ExitCode, 0) << py.Output;
    std::istringstream lines(py.Output);
    for (const auto& c : cases) {
        std::string expected;
        ASSERT_TRUE(lines >> expected);
        auto r = NewBig();
        BigModPow(*FromHex(c.X), *FromHex(c.E), *FromHex(c.M), *r);
        EXPECT_EQ(Hex(*r), expected) << "x=" << c.X.substr(0, 16) << " e=" << c.E.substr(0, 16)
                                     << " m=" << c.M.substr(0, 16);
    }
}

TEST(BigInt, ZeroModulusIsRefused) {
    auto r = NewBig();
    EXPECT_THROW(BigModPow(*Small(3), *Small(5), *Small(0), *r), EBigIntError);
}

} // namespace
