// The strong-encryption records: header fields as written, the chunk routines, the
// password loop on one header, a failing random source, and hostile header sizes.
#include "CertTestSupport.h"
#include "qelPKEncrypt.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vesk;
using namespace vesk::test;

namespace {

TPKDecryptHeader RoundTrip(const TPKDecryptHeader& H, std::uint32_t& Length) {
    TMemoryStream s;
    WriteDecryptionHeader(s, H);
    s.SetPosition(0);
    TPKDecryptHeader back;
    Length = ReadDecryptionHeader(s, back);
    EXPECT_EQ(static_cast<std::int64_t>(Length), s.Size());
    return back;
}

TEST(PKEncrypt, HeadersCarryTheFieldsOfTheirCipher) {
    struct TCase {
        TEncryptionMethod Method;
        std::uint16_t IVSize, AlgID, BitLen, ErdSize;
    };
    const TCase cases[] = {
        {emAES_256, 16, 0x6610, 256, 144},  {emAES_128, 16, 0x660E, 128, 144},
        {emDES3_168, 16, 0x6603, 168, 136}, {emDES_56, 16, 0x6601, 56, 136},
        {emRC2_40, 16, 0x6702, 40, 136},    {emRC4_128, 8, 0x6801, 128, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.AlgID);
        TPKRec rec;
        rec.Mode = 2;
        rec.Method = c.Method;
        ASSERT_TRUE(InitStrongEncryption("pw", {}, rec));
        const TPKDecryptHeader& h = rec.Header;
        EXPECT_EQ(h.IVSize, c.IVSize);
        EXPECT_EQ(h.Format, 3);
        EXPECT_EQ(h.AlgID, c.AlgID);
        EXPECT_EQ(h.BitLen, c.BitLen);
        EXPECT_EQ(h.Flags, 0x0001);
        EXPECT_EQ(h.ErdSize, c.ErdSize);
        EXPECT_EQ(h.Reserved1, 0u);
        EXPECT_EQ(h.VSize, 128);
        EXPECT_EQ(h.Size, 16u + c.ErdSize + 128u);
        std::uint32_t length = 0;
        const TPKDecryptHeader back = RoundTrip(h, length);
        EXPECT_EQ(length, 2u + c.IVSize + 4u + h.Size);
        if (c.Method == emAES_256) {
            EXPECT_EQ(length, 310u);
        }
        // The reader proves the key on the header it read.
        TPKDecryptHeader copy = back;
        TPKContext ctx;
        EXPECT_TRUE(InitStrongDecryption(nullptr, nullptr, copy, false, "pw", ctx));
    }
}

TEST(PKEncrypt, AWrongPasswordFailsAndTheRightOneThenSucceedsOnTheSameHeader) {
    TPKRec rec;
    rec.Method = emAES_192;
    ASSERT_TRUE(InitStrongEncryption("right", {}, rec));
    TPKContext ctx;
    const TPKBytes before = rec.Header.VData;
    EXPECT_FALSE(InitStrongDecryption(nullptr, nullptr, rec.Header, false, "wrong", ctx));
    EXPECT_EQ(rec.Header.VData, before) << "the validation data stays encrypted for the next try";
    EXPECT_EQ(ctx.Cipher, nullptr);
    EXPECT_FALSE(InitStrongDecryption(nullptr, nullptr, rec.Header, false, "", ctx));
    EXPECT_TRUE(InitStrongDecryption(nullptr, nullptr, rec.Header, false, "right", ctx));
    // No cipher class for the identifier: refused, not keyed.
    rec.Header.AlgID = 0x6611;
    EXPECT_FALSE(InitStrongDecryption(nullptr, nullptr, rec.Header, false, "right", ctx));
}

TEST(PKEncrypt, ChunksCarryTheirTailAndTheFinalOnePads) {
    TPKRec rec;
    rec.Method = emAES_128;
    ASSERT_TRUE(InitStrongEncryption("pw", {}, rec));
    std::uint8_t buf[64 + 32];
    std::uint8_t out[64];
    std::size_t outLen = 0;
    const std::int64_t expect[] = {0, 16, 16};
    const std::int64_t lengths[] = {10, 10, 0};
    for (int i = 0; i < 3; ++i) {
        std::int64_t n = lengths[i];
        std::memset(buf, 'a' + i, static_cast<std::size_t>(n));
        StrongEncryptChunk(rec.Context, buf, n, i == 2);
        EXPECT_EQ(n, expect[i]) << i;
        std::memcpy(out + outLen, buf, static_cast<std::size_t>(n));
        outLen += static_cast<std::size_t>(n);
    }
    TPKContext dec;
    ASSERT_TRUE(InitStrongDecryption(nullptr, nullptr, rec.Header, false, "pw", dec));
    std::int32_t n = static_cast<std::int32_t>(outLen);
    StrongDecryptChunk(dec, out, n, true);
    ASSERT_EQ(n, 20);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[19], 'b');

    // Whole blocks gain a whole block of padding (8 for the DES family).
    TPKRec des;
    des.Method = emDES3_112;
    ASSERT_TRUE(InitStrongEncryption("pw", {}, des));
    std::int64_t m = 16;
    StrongEncryptChunk(des.Context, buf, m, true);
    EXPECT_EQ(m, 24);
    // Padding that cannot be is an error, never data: a last block that decrypts to
    // zeros (a padding byte of 0), made by encrypting one without its padding.
    TPKRec unpadded;
    unpadded.Method = emDES3_112;
    ASSERT_TRUE(InitStrongEncryption("pw", {}, unpadded));
    std::uint8_t bad[8] = {};
    std::int64_t e = 8;
    StrongEncryptChunk(unpadded.Context, bad, e, false);
    ASSERT_EQ(e, 8);
    TPKContext d2;
    ASSERT_TRUE(InitStrongDecryption(nullptr, nullptr, unpadded.Header, false, "pw", d2));
    std::int32_t b = 8;
    EXPECT_THROW(StrongDecryptChunk(d2, bad, b, true), EReadError);
}

TEST(PKEncrypt, AFailingRandomSourceIsAnErrorNeverAZeroIV) {
    TPKRec rec;
    rec.Method = emAES_256;
    TFailingRandom failing;
    EXPECT_FALSE(InitStrongEncryption("pw", {}, rec));
    EXPECT_EQ(rec.Context.Cipher, nullptr);
    std::uint8_t iv[16];
    EXPECT_EQ(MakeStrongIV(0, iv, 0), 0);
    // From a CRC and size the IV needs no randomness: 12 bytes at the front.
    EXPECT_EQ(MakeStrongIV(0x11223344, iv, 0x0102030405060708LL), 0);
    EXPECT_EQ(iv[0], 0x44);
    EXPECT_EQ(iv[4], 0x08);
    EXPECT_EQ(iv[11], 0x01);
    EXPECT_EQ(iv[12], 0);
}

TEST(PKEncrypt, HostileHeaderSizesAreRefusedBeforeUse) {
    TPKRec rec;
    rec.Method = emAES_256;
    ASSERT_TRUE(InitStrongEncryption("pw", {}, rec));
    TMemoryStream good;
    WriteDecryptionHeader(good, rec.Header);
    const TPKBytes base(good.Memory(), good.Memory() + good.Size());
    // Offsets in the AES-256 header: IVSize 0, Size 18, ErdSize 30, Reserved1 176, VSize 180.
    struct TCase {
        const char* What;
        std::size_t Offset;
        TPKBytes Bytes;
    };
    const TCase cases[] = {
        {"IV larger than any block", 0, {0x20, 0x00}},
        {"Size short of the fields", 18, {0x10, 0x00, 0x00, 0x00}},
        {"Size past the data", 18, {0xFF, 0xFF, 0x00, 0x00}},
        {"random data past Size", 30, {0xFF, 0xFF}},
        {"recipient count past Size", 176, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"validation data past Size", 180, {0xFF, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TPKBytes b = base;
        std::copy(c.Bytes.begin(), c.Bytes.end(), b.begin() + static_cast<long>(c.Offset));
        TMemoryStream s;
        s.WriteBuffer(b.data(), static_cast<std::int64_t>(b.size()));
        s.SetPosition(0);
        TPKDecryptHeader h;
        EXPECT_THROW(ReadDecryptionHeader(s, h, static_cast<std::int64_t>(b.size())), EReadError);
    }
    // A recipient whose size is below the hash size.
    TPKDecryptHeader r = rec.Header;
    r.Reserved1 = 1;
    r.Reserved2.HashAlg = 0x8004;
    r.Reserved2.HSize = 20;
    r.Reserved2.Recipients.push_back({10, TPKBytes(20, 1), {}});
    r.Size += 4 + 2 + 20;
    TMemoryStream s;
    WriteDecryptionHeader(s, r);
    s.SetPosition(0);
    TPKDecryptHeader h;
    EXPECT_THROW(ReadDecryptionHeader(s, h), EReadError);
    // Validation data shorter than its CRC.
    TPKDecryptHeader v = rec.Header;
    v.VSize = 2;
    v.VData.resize(2);
    TPKContext ctx;
    EXPECT_FALSE(InitStrongDecryption(nullptr, nullptr, v, false, "pw", ctx));
}

} // namespace
