// The cipher bases: key-size checks, InitWithHash, the IV set-up, Wipe and unkeyed use,
// the string operations and XorBuffer.
#include "CryptoTestUtil.h"
#include "QECmd5.h"
#include "QECrc4.h"
#include "QECrijndael.h"
#include "QECsha1.h"
#include "QECsha512.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace vesk;
using namespace vesk::test;

namespace {

// Records the key sizes that reach the key schedule.
class RecordingRijndael : public TQEC_rijndael {
public:
    void KeySchedule(const void* Key, std::uint32_t SizeBits) override {
        Seen.push_back(SizeBits);
        TQEC_rijndael::KeySchedule(Key, SizeBits);
    }
    std::vector<std::uint32_t> Seen;
};

// AES with a smaller largest key, to see InitWithHash cut the digest.
class Rijndael128 : public TQEC_rijndael {
public:
    std::int32_t MaxKeyBits() const override { return 128; }
};

Bytes EncryptBlock(TQEC_blockcipher& C, const Bytes& Block) {
    Bytes out(Block.size());
    C.EncryptECB(Block.data(), out.data());
    return out;
}

template <class TException> void ExpectRaises(const std::function<void()>& Op, const char* Text) {
    try {
        Op();
        ADD_FAILURE() << "no exception, expected " << Text;
    } catch (const TException& e) {
        EXPECT_STREQ(e.what(), Text);
    }
}

TEST(CipherInit, AcceptsMultiplesOfFourUpToMaxKeyBits) {
    const Bytes key(32, 0x5A);
    RecordingRijndael c;
    for (std::uint32_t bits : {4u, 8u, 12u, 100u, 256u}) {
        c.Init(key.data(), bits, nullptr);
        EXPECT_TRUE(c.Initialized()) << bits;
    }
    EXPECT_EQ(c.Seen, (std::vector<std::uint32_t>{4, 8, 12, 100, 256}));
}

TEST(CipherInit, RejectsZeroOddAndTooLargeSizesAndLeavesTheCipherUnkeyed) {
    const Bytes key(40, 1);
    for (std::uint32_t bits : {0u, 6u, 260u, 0xFFFFFFFCu}) {
        RecordingRijndael c;
        c.Init(key.data(), 128, nullptr); // a keyed cipher is wiped first
        ExpectRaises<EQEC_cipher>([&] { c.Init(key.data(), bits, nullptr); }, "Invalid key size");
        EXPECT_FALSE(c.Initialized()) << bits;
        EXPECT_EQ(c.Seen.size(), 1u) << bits;
        std::uint8_t iv[16];
        ExpectRaises<EQEC_blockcipher>([&] { c.GetIV(iv); }, "Cipher not initialized");
    }
}

TEST(CipherInit, WithoutIvTheIvIsTheEncryptedZeroBlock) {
    const Bytes zeroKey(32, 0);
    TQEC_rijndael c;
    c.Init(zeroKey.data(), 256, nullptr);
    Bytes iv(16);
    c.GetIV(iv.data());
    EXPECT_EQ(ToHex(iv), "dc95c078a2408989ad48a21492842087"); // FIPS-197 AES-256, zero key and block

    // GetIV reports the running chaining value, not the stored IV.
    const Bytes plain = PseudoRandomBytes(16, 1);
    Bytes cipher(16);
    c.EncryptCBC(plain.data(), cipher.data(), 16);
    c.GetIV(iv.data());
    EXPECT_EQ(iv, cipher);
    c.Reset();
    c.GetIV(iv.data());
    EXPECT_EQ(ToHex(iv), "dc95c078a2408989ad48a21492842087");
}

TEST(CipherInit, WithHashKeysWithTheDigestCutToMaxKeyBits) {
    std::uint8_t digest[20];
    TQEC_sha1 h;
    h.Init();
    h.UpdateString("passphrase");
    h.Final(digest);
    const Bytes block = PseudoRandomBytes(16, 2);

    // SHA-1 into a 256-bit cipher: 160 bits.
    RecordingRijndael viaHash;
    viaHash.InitWithHash("passphrase", TQEC_hashclass::Of<TQEC_sha1>());
    EXPECT_EQ(viaHash.Seen, std::vector<std::uint32_t>{160});
    TQEC_rijndael direct;
    direct.Init(digest, 160, nullptr);
    EXPECT_EQ(EncryptBlock(viaHash, block), EncryptBlock(direct, block));
    Bytes ivA(16), ivB(16);
    viaHash.GetIV(ivA.data());
    direct.GetIV(ivB.data());
    EXPECT_EQ(ivA, ivB); // no IV given: E(zero block)

    // Into a 128-bit cipher: the first 16 digest bytes.
    Rijndael128 small;
    small.InitWithHash("passphrase", TQEC_hashclass::Of<TQEC_sha1>());
    TQEC_rijndael aes128;
    aes128.Init(digest, 128, nullptr);
    EXPECT_EQ(EncryptBlock(small, block), EncryptBlock(aes128, block));

    // RC4 takes the whole 160 bits of SHA-1.
    TQEC_rc4 rc4a, rc4b;
    rc4a.InitWithHash("passphrase", TQEC_hashclass::Of<TQEC_sha1>());
    rc4b.Init(digest, 160, nullptr);
    Bytes sa(32, 0), sb(32, 0);
    rc4a.Encrypt(sa.data(), sa.data(), 32);
    rc4b.Encrypt(sb.data(), sb.data(), 32);
    EXPECT_EQ(sa, sb);
}

TEST(CipherInit, WithHashReportsEveryFailureAsTheDigestMemoryError) {
    TQEC_rijndael c;
    // The shared SHA-384/512 part has no digest size: the key check refuses -1 bits.
    ExpectRaises<EQEC_cipher>([&] { c.InitWithHash("k", TQEC_hashclass::Of<TQEC_sha512base>()); },
                              "Unable to allocate sufficient memory for hash digest");
    EXPECT_FALSE(c.Initialized());
}

TEST(CipherWipe, UnkeyedBlockCipherRefusesEveryModeIvAndReset) {
    const Bytes key(16, 3);
    TQEC_rijndael c;
    c.Init(key.data(), 128, nullptr);
    c.Wipe();
    EXPECT_FALSE(c.Initialized());
    EXPECT_EQ(c.Rounds(), 0);
    std::uint8_t buf[32] = {};
    const std::vector<std::function<void()>> ops = {
        [&] { c.Reset(); },
        [&] { c.SetIV(buf); },
        [&] { c.GetIV(buf); },
        [&] { c.EncryptECB(buf, buf); },
        [&] { c.EncryptCBC(buf, buf, 16); },
        [&] { c.DecryptCBC(buf, buf, 16); },
        [&] { c.EncryptCFB8(buf, buf, 1); },
        [&] { c.DecryptCFB8(buf, buf, 1); },
        [&] { c.EncryptCFBBlock(buf, buf, 16); },
        [&] { c.DecryptCFBBlock(buf, buf, 16); },
        [&] { c.EncryptOFB(buf, buf, 16); },
        [&] { c.DecryptOFB(buf, buf, 16); },
        [&] { c.EncryptCTR(buf, buf, 16); },
        [&] { c.DecryptCTR(buf, buf, 0); },
        [&] { c.Encrypt(buf, buf, 16); },
    };
    for (const auto& op : ops) {
        ExpectRaises<EQEC_blockcipher>(op, "Cipher not initialized");
    }
    // A fresh object is unkeyed as well.
    TQEC_rijndael fresh;
    ExpectRaises<EQEC_blockcipher>([&] { fresh.Reset(); }, "Cipher not initialized");
}

TEST(CipherStrings, RoundTripAnyLengthAfterResetWithCfb8WhateverTheMode) {
    const Bytes key = PseudoRandomBytes(32, 4);
    TQEC_rijndael c;
    c.Init(key.data(), 256, nullptr);
    c.SetCipherMode(cmCTR); // the string operations ignore the mode
    EXPECT_EQ(c.EncryptString(std::string()), "");
    for (std::size_t len : {1u, 2u, 3u, 15u, 16u, 17u, 100u}) {
        Bytes raw = PseudoRandomBytes(len, static_cast<std::uint32_t>(len));
        const std::string text(raw.begin(), raw.end());
        c.Reset();
        const std::string enc = c.EncryptString(text);
        EXPECT_EQ(enc.size(), (len + 2) / 3 * 4);
        // The same bytes by CFB-8 directly.
        c.Reset();
        std::string direct(len, '\0');
        c.EncryptCFB8(text.data(), direct.data(), static_cast<std::uint32_t>(len));
        c.Reset();
        const std::string decoded = c.DecryptString(enc);
        EXPECT_EQ(decoded, text);
        c.Reset();
        std::string viaDirect(len, '\0');
        c.DecryptCFB8(direct.data(), viaDirect.data(), static_cast<std::uint32_t>(len));
        EXPECT_EQ(viaDirect, text);
    }
    // Without Reset the chain goes on: the same text twice gives two texts.
    c.Reset();
    EXPECT_NE(c.EncryptString("same"), c.EncryptString("same"));

    const std::u16string wide = u"Gr\u00FC\u00DFe \u20AC \U0001F600";
    c.Reset();
    const std::u16string wideEnc = c.EncryptString(wide);
    EXPECT_EQ(wideEnc.size(), (wide.size() * 2 + 2) / 3 * 4);
    c.Reset();
    EXPECT_EQ(c.DecryptString(wideEnc), wide);
}

TEST(CipherStrings, StreamCipherUsesItsOwnEncrypt) {
    const Bytes key = PseudoRandomBytes(16, 9);
    TQEC_rc4 c;
    c.Init(key.data(), 128, nullptr);
    const std::string enc = c.EncryptString("attack at dawn");
    c.Reset();
    EXPECT_EQ(c.DecryptString(enc), "attack at dawn");
    TQEC_rc4 unkeyed;
    ExpectRaises<EQEC_cipher>([&] { unkeyed.EncryptString("x"); }, "Cipher not initialized");
}

TEST(CipherDispatch, ModeFieldSelectsTheOperationAndUnknownValuesDoNothing) {
    const Bytes key = PseudoRandomBytes(16, 7), iv = PseudoRandomBytes(16, 8),
                plain = PseudoRandomBytes(40, 9);
    const struct {
        TQEC_ciphermode Mode;
        void (TQEC_blockcipher::*Op)(const void*, void*, std::uint32_t);
    } table[] = {{cmCBC, &TQEC_blockcipher::EncryptCBC},
                 {cmCFB8bit, &TQEC_blockcipher::EncryptCFB8},
                 {cmCFBblock, &TQEC_blockcipher::EncryptCFBBlock},
                 {cmOFB, &TQEC_blockcipher::EncryptOFB},
                 {cmCTR, &TQEC_blockcipher::EncryptCTR}};
    for (const auto& row : table) {
        TQEC_rijndael a, b;
        a.Init(key.data(), 128, iv.data());
        b.Init(key.data(), 128, iv.data());
        a.SetCipherMode(row.Mode);
        Bytes viaEncrypt(40), direct(40);
        a.Encrypt(plain.data(), viaEncrypt.data(), 40);
        (b.*row.Op)(plain.data(), direct.data(), 40);
        EXPECT_EQ(viaEncrypt, direct) << int(row.Mode);
    }
    TQEC_rijndael c;
    c.Init(key.data(), 128, iv.data());
    c.SetCipherMode(static_cast<TQEC_ciphermode>(7));
    Bytes out(40, 0x11);
    c.Encrypt(plain.data(), out.data(), 40);
    c.Decrypt(plain.data(), out.data(), 40);
    EXPECT_EQ(out, Bytes(40, 0x11));
    EXPECT_EQ(TQEC_rijndael().CipherMode(), cmCBC);
}

TEST(XorBuffer, CombinesBytesAndSizeZeroChangesNothing) {
    Bytes t = {1, 2, 3, 4, 5, 6, 7, 8, 9}, s = {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF};
    XorBuffer(t.data(), s.data(), 0);
    EXPECT_EQ(t, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    XorBuffer(t.data(), s.data(), 9);
    EXPECT_EQ(t, (Bytes{0xFE, 2, 0xFC, 4, 0xFA, 6, 0xF8, 8, 0xF6}));
}

} // namespace
