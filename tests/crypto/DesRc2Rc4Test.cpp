// How DES, Triple-DES, RC2 and RC4 take their keys, RC4's stream behaviour, the class
// answers and self tests, and the raw CRC-32 register of strong encryption.
#include "CryptoTestUtil.h"
#include "QECdes.h"
#include "QECrc2.h"
#include "QECrc4.h"
#include "QECrijndael.h"
#include "qelCRC32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace vesk;
using namespace vesk::test;

namespace {

Bytes EcbOf(TQEC_blockcipher& C, const Bytes& Key, std::uint32_t Bits, const Bytes& Block) {
    C.Init(Key.data(), Bits, nullptr);
    Bytes out(Block.size());
    C.EncryptECB(Block.data(), out.data());
    return out;
}

const std::vector<std::string> Legacy = {"-provider", "legacy", "-provider", "default"};

std::vector<std::string> With(std::vector<std::string> A, const std::vector<std::string>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

TEST(Des, A56BitKeyIsSevenBytesAndAZero) {
    Bytes key = PseudoRandomBytes(8, 1);
    key[7] = 0xF3; // bits above the parity bit
    const Bytes block = PseudoRandomBytes(8, 2);
    TQEC_des a, b, c;
    Bytes seven = key;
    seven[7] = 0;
    EXPECT_EQ(EcbOf(a, key, 56, block), EcbOf(b, seven, 64, block));
    EXPECT_NE(EcbOf(a, key, 56, block), EcbOf(c, key, 64, block));
    // The library's DES with that zero-padded key.
    EXPECT_EQ(EcbOf(a, key, 56, block),
              OpenSslFilter(With({"enc", "-des-ecb", "-nopad", "-K", ToHex(seven)}, Legacy), block));
}

TEST(TripleDes, KeyLengthsSelectThirdKey) {
    const Bytes k = PseudoRandomBytes(24, 3);
    const Bytes block = PseudoRandomBytes(8, 4);
    TQEC_3des x, y;
    // 128 bits: K3 = K1.
    Bytes k1k2k1(k.begin(), k.begin() + 16);
    k1k2k1.insert(k1k2k1.end(), k.begin(), k.begin() + 8);
    EXPECT_EQ(EcbOf(x, k, 128, block), EcbOf(y, k1k2k1, 192, block));
    // 168 bits: 21 bytes and three zero bytes in K3.
    Bytes k21 = k;
    k21[21] = k21[22] = k21[23] = 0;
    EXPECT_EQ(EcbOf(x, k, 168, block), EcbOf(y, k21, 192, block));
    // K1 = K2 = K3 is single DES.
    Bytes same(k.begin(), k.begin() + 8);
    Bytes triple = same;
    triple.insert(triple.end(), same.begin(), same.end());
    triple.insert(triple.end(), same.begin(), same.end());
    TQEC_des d;
    EXPECT_EQ(EcbOf(x, triple, 192, block), EcbOf(d, same, 64, block));
}

TEST(Rc2, EffectiveBitsEqualTheKeyLength) {
    const Bytes key = PseudoRandomBytes(5, 5);
    const Bytes iv = PseudoRandomBytes(8, 6);
    const Bytes plain = PseudoRandomBytes(24, 7);
    TQEC_rc2 c;
    c.Init(key.data(), 40, iv.data());
    Bytes out(24);
    c.EncryptCBC(plain.data(), out.data(), 24);
    EXPECT_EQ(
        out, OpenSslFilter(With({"enc", "-rc2-40-cbc", "-nopad", "-K", ToHex(key), "-iv", ToHex(iv)}, Legacy),
                           plain));
    // The same five bytes with 128 effective bits (the library pads the key to 16
    // bytes) are another cipher.
    EXPECT_NE(out, OpenSslFilter(With({"enc", "-rc2-cbc", "-nopad", "-K", ToHex(key) + std::string(22, '0'),
                                       "-iv", ToHex(iv)},
                                      Legacy),
                                 plain));
}

TEST(Rc2, LargestKeyWorksAndSubByteKeysAreRefused) {
    const Bytes key = PseudoRandomBytes(128, 8);
    const Bytes block = PseudoRandomBytes(8, 9);
    TQEC_rc2 c;
    const Bytes enc = EcbOf(c, key, 1024, block);
    Bytes back(8);
    c.DecryptECB(enc.data(), back.data());
    EXPECT_EQ(back, block);
    try {
        c.Init(key.data(), 4, nullptr);
        ADD_FAILURE() << "a 4-bit RC2 key has no whole byte to expand";
    } catch (const EQEC_cipher& e) {
        EXPECT_STREQ(e.what(), "Invalid key size");
    }
    EXPECT_FALSE(c.Initialized());
}

// RC4 as published, for keys the command line cannot take.
Bytes ReferenceRc4(const Bytes& Key, const Bytes& Data) {
    std::uint8_t s[256];
    for (int i = 0; i < 256; ++i) {
        s[i] = static_cast<std::uint8_t>(i);
    }
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + Key[i % Key.size()]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    Bytes out(Data.size());
    for (std::size_t n = 0, i = 0, j = 0; n < Data.size(); ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        out[n] = Data[n] ^ s[(s[i] + s[j]) & 0xFF];
    }
    return out;
}

TEST(Rc4, StreamCarriesOverCallsAndResetRestartsIt) {
    const Bytes key = PseudoRandomBytes(16, 10);
    const Bytes plain = PseudoRandomBytes(10, 11);
    TQEC_rc4 c;
    c.Init(key.data(), 128, nullptr);
    Bytes pieces(10), whole(10);
    c.Encrypt(plain.data(), pieces.data(), 3);
    c.Encrypt(plain.data() + 3, pieces.data() + 3, 7);
    c.Reset();
    c.Encrypt(plain.data(), whole.data(), 0); // nothing
    c.Encrypt(plain.data(), whole.data(), 10);
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(whole, OpenSslFilter(With({"enc", "-rc4", "-K", ToHex(key)}, Legacy), plain));
    c.Reset();
    Bytes back = whole;
    c.Decrypt(back.data(), back.data(), 10);
    EXPECT_EQ(back, plain);
}

TEST(Rc4, KeysFromFortyBitsToTheLargestAreTheirWholeBytes) {
    const Bytes data = PseudoRandomBytes(300, 12);
    for (std::uint32_t bits : {40u, 44u, 64u, 160u, 2048u}) {
        const Bytes key = PseudoRandomBytes(256, bits);
        TQEC_rc4 c;
        c.Init(key.data(), bits, nullptr);
        Bytes out(data.size());
        c.Encrypt(data.data(), out.data(), static_cast<std::uint32_t>(data.size()));
        EXPECT_EQ(out, ReferenceRc4(Bytes(key.begin(), key.begin() + bits / 8), data)) << bits;
    }
    const Bytes key5 = {1, 2, 3, 4, 5};
    TQEC_rc4 c;
    c.Init(key5.data(), 40, nullptr);
    Bytes z(16, 0);
    c.Encrypt(z.data(), z.data(), 16);
    EXPECT_EQ(z, OpenSslFilter(With({"enc", "-rc4-40", "-K", ToHex(key5)}, Legacy), Bytes(16, 0)));
}

TEST(Rc4, UnkeyedUseAndSubByteKeysRaise) {
    TQEC_rc4 c;
    std::uint8_t buf[4] = {};
    auto expect = [](const std::function<void()>& Op, const char* Text) {
        try {
            Op();
            ADD_FAILURE() << Text;
        } catch (const EQEC_blockcipher&) {
            ADD_FAILURE() << "RC4 raises the plain cipher exception";
        } catch (const EQEC_cipher& e) {
            EXPECT_STREQ(e.what(), Text);
        }
    };
    expect([&] { c.Encrypt(buf, buf, 4); }, "Cipher not initialized");
    expect([&] { c.Init(buf, 4, nullptr); }, "Invalid key size");
    EXPECT_FALSE(c.Initialized());
    const Bytes key(16, 1);
    c.Init(key.data(), 128, nullptr);
    c.Wipe();
    expect([&] { c.Decrypt(buf, buf, 4); }, "Cipher not initialized");
}

// In a fresh process whose OpenSSL cannot find its modules, DES says why it cannot run,
// while AES and the hashes (default provider) go on working.
TEST(LegacyProviderDeathTest, MissingLegacyProviderIsAClearFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("OPENSSL_MODULES", "/nonexistent-vesk-modules", 1);
            const std::uint8_t key[32] = {};
            TQEC_rijndael aes;
            aes.Init(key, 256, nullptr);
            TQEC_des des;
            try {
                des.Init(key, 64, nullptr);
            } catch (const EQEC_cipher& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::exit(des.Initialized() ? 3 : 0);
            }
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "OpenSSL legacy provider could not be loaded");
}

TEST(CipherClasses, AnswersAndSelfTests) {
    TQEC_des des;
    TQEC_3des des3;
    TQEC_rc2 rc2;
    TQEC_rc4 rc4;
    const struct {
        TQEC_cipher* C;
        std::int32_t Id;
        const char* Name;
        std::int32_t Max;
    } rows[] = {
        {&des, 23, "DES", 64}, {&des3, 24, "3DES", 192}, {&rc2, 1, "RC2", 1024}, {&rc4, 19, "RC4", 2048}};
    for (const auto& r : rows) {
        EXPECT_EQ(r.C->AlgorithmId(), r.Id);
        EXPECT_EQ(r.C->AlgorithmName(), r.Name);
        EXPECT_EQ(r.C->MaxKeyBits(), r.Max);
        EXPECT_EQ(r.C->MaxKeySize(), r.Max);
        EXPECT_TRUE(r.C->SelfTest()) << r.Name;
    }
    EXPECT_EQ(des.BlockBits(), 64);
    EXPECT_EQ(rc2.BlockBits(), 64);
}

TEST(Crc32Raw, IsTheRegisterWithoutInversion) {
    EXPECT_EQ(~Crc32UpdateRaw(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32UpdateRaw(0x12345678u, nullptr, 5), 0x12345678u);
    EXPECT_EQ(Crc32UpdateRaw(0x12345678u, "x", 0), 0x12345678u);
    EXPECT_EQ(Crc32UpdateRaw(0x12345678u, "x", -1), 0x12345678u);
    const Bytes data = PseudoRandomBytes(1000, 13);
    std::uint32_t crc = 0xFFFFFFFFu;
    Crc32Accumulate(data.data(), 333, crc);
    Crc32Accumulate(data.data() + 333, 667, crc);
    EXPECT_EQ(~crc, static_cast<std::uint32_t>(crc32(0, data.data(), 1000)));
}

} // namespace
