// The chunk routines strong encryption and ".vkc" files stream through, and the ciphers
// they create by identifier.
#include "CryptoTestUtil.h"
#include "QECcrypt2.h"
#include "YqCryptUtil.h"
#include "qelPKEncrypt.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vesk;
using namespace vesk::test;

namespace {

// Key and Iv must be no longer than C.Key and C.IV, since their full sizes are copied. AlgId must
// be one the factory knows: an unknown identifier gives an empty pointer, and Init is called
// through it.
void Start(TPKContext& C, std::uint32_t AlgId, std::uint16_t Block, std::uint16_t Bits, const Bytes& Key,
           const Bytes& Iv) {
    // Resetting first means nothing pending from an earlier run leaks into this one.
    ResetStrongContext(C);
    C.AlgId = AlgId;
    C.BlockSize = Block;
    C.KeyBits = Bits;
    std::memcpy(C.Key.data(), Key.data(), Key.size());
    std::memcpy(C.IV.data(), Iv.data(), Iv.size());
    C.Cipher = CreateCipherForAlgId(AlgId);
    C.Cipher->Init(C.Key.data(), Bits, C.IV.data());
}

// Chunks of Sizes through StrongEncryptChunk (the last with Final); the lengths it gave.
std::vector<std::int64_t> EncryptInChunks(TPKContext& C, const Bytes& Plain,
                                          const std::vector<std::size_t>& Sizes, Bytes& Out) {
    std::vector<std::int64_t> lengths;
    std::size_t at = 0;
    for (std::size_t i = 0; i < Sizes.size(); ++i) {
        // The chunk routine can write more than it was given: 10 bytes in can come back as 16, a
        // held-back tail plus a block. StrongChunkSpare leaves room for that.
        Bytes buf(Sizes[i] + StrongChunkSpare);
        std::memcpy(buf.data(), Plain.data() + at, Sizes[i]);
        at += Sizes[i];
        // len goes in as the chunk's size and comes back as the number of bytes ready to append.
        std::int64_t len = static_cast<std::int64_t>(Sizes[i]);
        StrongEncryptChunk(C, buf.data(), len, i + 1 == Sizes.size());
        lengths.push_back(len);
        Out.insert(Out.end(), buf.begin(), buf.begin() + len);
    }
    return lengths;
}

TEST(StrongChunks, TailsAreHeldBackAndTheFinalChunkIsPadded) {
    const Bytes key = PseudoRandomBytes(32, 1), iv = PseudoRandomBytes(16, 2),
                plain = PseudoRandomBytes(20, 3);
    TPKContext enc;
    Start(enc, CALG_AES_256, 16, 256, key, iv);
    Bytes cipher;
    // Trace: the first 10 bytes are less than a block, so all are held and 0 come out. At 20
    // bytes, one block of 16 comes out and 4 are held. The empty final chunk pads those 4 with 12
    // bytes, so 16 come out and 32 in all.
    EXPECT_EQ(EncryptInChunks(enc, plain, {10, 10, 0}, cipher), (std::vector<std::int64_t>{0, 16, 16}));
    // The same as one CBC run over the data and 12 bytes of value 12, as openssl pads.
    EXPECT_EQ(cipher, OpenSslFilter({"enc", "-aes-256-cbc", "-K", ToHex(key), "-iv", ToHex(iv)}, plain));

    TPKContext dec;
    Start(dec, CALG_AES_256, 16, 256, key, iv);
    // The whole 32 bytes go in as the final chunk, and len drops by the 12 padding bytes to 20.
    std::int32_t len = 32;
    StrongDecryptChunk(dec, cipher.data(), len, true);
    EXPECT_EQ(len, 20);
    EXPECT_EQ(Bytes(cipher.begin(), cipher.begin() + 20), plain);
}

TEST(StrongChunks, DataEndingOnABlockGetsAWholePaddingBlock) {
    // One AES case with a 16-byte block and one 3DES case with an 8-byte block. Each plaintext is
    // two whole blocks, so padding adds a full block.
    for (const auto& [id, block, bits] : {std::tuple{CALG_AES_128, 16, 128}, std::tuple{CALG_3DES, 8, 192}}) {
        TPKContext c;
        Start(c, id, static_cast<std::uint16_t>(block), static_cast<std::uint16_t>(bits),
              PseudoRandomBytes(32, 4), PseudoRandomBytes(16, 5));
        const Bytes plain = PseudoRandomBytes(static_cast<std::size_t>(2 * block), 6);
        Bytes cipher;
        EncryptInChunks(c, plain, {plain.size()}, cipher);
        ASSERT_EQ(cipher.size(), plain.size() + static_cast<std::size_t>(block));
        TPKContext d;
        Start(d, id, static_cast<std::uint16_t>(block), static_cast<std::uint16_t>(bits),
              PseudoRandomBytes(32, 4), PseudoRandomBytes(16, 5));
        // StrongDecryptBuffer strips no padding, so the last block shows it as is: 16 bytes of 16
        // for AES, 8 bytes of 8 for 3DES.
        StrongDecryptBuffer(*d.Cipher, id, cipher.data(), static_cast<std::int64_t>(cipher.size()));
        EXPECT_EQ(Bytes(cipher.end() - block, cipher.end()),
                  Bytes(static_cast<std::size_t>(block), static_cast<std::uint8_t>(block)));
    }
}

// Each block is encrypted raw, with no padding added, so its last byte decrypts as a padding
// length of 0, 17 or 255. None lies in 1 to 16, so the final chunk is refused and len is left
// unchanged.
TEST(StrongChunks, PaddingOutsideOneToBlockSizeIsRefused) {
    const Bytes key = PseudoRandomBytes(16, 7), iv = PseudoRandomBytes(16, 8);
    for (const std::uint8_t last : {std::uint8_t{0}, std::uint8_t{17}, std::uint8_t{255}}) {
        Bytes block(16, 1);
        block[15] = last;
        TPKContext enc;
        Start(enc, CALG_AES_128, 16, 128, key, iv);
        StrongEncryptBuffer(*enc.Cipher, CALG_AES_128, block.data(), 16);
        TPKContext dec;
        Start(dec, CALG_AES_128, 16, 128, key, iv);
        std::int32_t len = 16;
        EXPECT_THROW(StrongDecryptChunk(dec, block.data(), len, true), EReadError) << int(last);
        EXPECT_EQ(len, 16);
    }
}

TEST(StrongChunks, CiphersByIdentifierAndDesKeyLengths) {
    const struct {
        std::uint32_t Id;
        const char* Name;
    } rows[] = {{CALG_DES, "DES"},          {CALG_RC2, "RC2"},          {ZIP_ALG_RC2, "RC2"},
                {CALG_3DES, "3DES"},        {CALG_3DES_112, "3DES"},    {CALG_AES_128, "Rijndael"},
                {CALG_AES_192, "Rijndael"}, {CALG_AES_256, "Rijndael"}, {CALG_RC4, "RC4"}};
    for (const auto& r : rows) {
        auto c = CreateCipherForAlgId(r.Id);
        ASSERT_TRUE(c) << r.Id;
        EXPECT_EQ(c->AlgorithmName(), r.Name);
    }
    // An identifier the factory does not know gives an empty pointer, not an exception.
    EXPECT_FALSE(CreateCipherForAlgId(0x1234));
    // DesKeyBits counts parity bits: 56 becomes 64, 112 becomes 128 and 168 becomes 192. Non-DES
    // identifiers keep their value.
    std::uint16_t bits = 56;
    DesKeyBits(CALG_DES, bits);
    EXPECT_EQ(bits, 64);
    DesKeyBits(CALG_3DES_112, bits = 112);
    EXPECT_EQ(bits, 128);
    DesKeyBits(CALG_3DES, bits = 168);
    EXPECT_EQ(bits, 192);
    DesKeyBits(CALG_AES_128, bits = 128);
    EXPECT_EQ(bits, 128);
}

// Every field set here must come back empty or zero, and the key bytes must be zeroed.
TEST(StrongChunks, ResetWipesTheContext) {
    TPKContext c;
    Start(c, CALG_AES_256, 16, 256, PseudoRandomBytes(32, 9), PseudoRandomBytes(16, 10));
    c.RandomData.assign(128, 7);
    c.PendingCount = 3;
    ResetStrongContext(c);
    EXPECT_FALSE(c.Cipher);
    EXPECT_TRUE(c.RandomData.empty());
    EXPECT_EQ(c.AlgId, 0u);
    EXPECT_EQ(c.PendingCount, 0);
    EXPECT_EQ(Bytes(c.Key.begin(), c.Key.end()), Bytes(32, 0));
}

} // namespace
