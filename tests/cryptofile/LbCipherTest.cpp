// The separate block ciphers of the first ".vkc" form: known answers, CBC decryption in
// pieces against OpenSSL's command line, and the key lengths they refuse.
#include "LbCipher.h"
#include "CryptoTestUtil.h"
#include "QECcrypt2.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Appended to the openssl enc arguments only for the DES row. Naming the default provider as well
// keeps openssl's ordinary algorithms loaded once any provider is named on the command line.
const std::vector<std::string> LegacyProviders = {"-provider", "legacy", "-provider", "default"};

// Each row encrypts one block in place and then decrypts it back, so one vector checks both
// directions of the key schedule. The key goes into the failure message to tell the rows apart.
TEST(LbCiphers, KnownAnswers) {
    // FIPS-197 appendix C and the classic DES vector.
    const struct {
        TLbCipherKind Kind;
        const char* Key;
        const char* Plain;
        const char* Cipher;
    } rows[] = {
        {TLbCipherKind::Rijndael, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {TLbCipherKind::Rijndael, "000102030405060708090a0b0c0d0e0f1011121314151617",
         "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {TLbCipherKind::Rijndael, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        {TLbCipherKind::Des, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        // The same key with every parity bit flipped: the schedule ignores them.
        {TLbCipherKind::Des, "123556789abddef0", "0123456789abcdef", "85e813540f0ab405"},
        // Two-key Triple-DES with K1 = K2 is single DES.
        {TLbCipherKind::TripleDes2, "133457799bbcdff1133457799bbcdff1", "0123456789abcdef",
         "85e813540f0ab405"},
    };
    for (const auto& r : rows) {
        const Bytes key = FromHex(r.Key);
        // Only the key length tells the three Rijndael rows apart: 16, 24 and 32 bytes.
        TLbBlockCipher c(r.Kind, key.data(), key.size());
        Bytes block = FromHex(r.Plain);
        // Source and destination are the same buffer, so in-place operation is part of what is
        // tested.
        c.EncryptBlocks(block.data(), block.data(), 1);
        EXPECT_EQ(ToHex(block), r.Cipher) << r.Key;
        c.DecryptBlocks(block.data(), block.data(), 1);
        EXPECT_EQ(ToHex(block), r.Plain);
    }
}

// With -nopad and seven whole blocks of input, openssl's output is exactly as long as the
// plaintext, which the size assertion checks before decrypting.
TEST(LbCiphers, CbcDecryptionInPiecesMatchesOpenSsl) {
    const struct {
        TLbCipherKind Kind;
        std::size_t KeyLen;
        const char* Name;
        bool LegacyProviders;
    } rows[] = {{TLbCipherKind::Des, 8, "-des-cbc", true},
                {TLbCipherKind::TripleDes2, 16, "-des-ede-cbc", false},
                {TLbCipherKind::Rijndael, 16, "-aes-128-cbc", false},
                {TLbCipherKind::Rijndael, 24, "-aes-192-cbc", false},
                {TLbCipherKind::Rijndael, 32, "-aes-256-cbc", false}};
    for (const auto& r : rows) {
        const Bytes key = PseudoRandomBytes(r.KeyLen, 11);
        TLbBlockCipher c(r.Kind, key.data(), key.size());
        // This is 8 for the DES kinds and 16 for Rijndael, so every row works on seven blocks.
        const std::size_t b = c.BlockSize();
        const Bytes iv = PseudoRandomBytes(b, 12), plain = PseudoRandomBytes(7 * b, 13);
        std::vector<std::string> args = {"enc", r.Name, "-nopad", "-K", ToHex(key), "-iv", ToHex(iv)};
        if (r.LegacyProviders) {
            args.insert(args.end(), LegacyProviders.begin(), LegacyProviders.end());
        }
        Bytes data = OpenSslFilter(args, plain);
        ASSERT_EQ(data.size(), plain.size());
        // The test expects DecryptCBC to leave the last ciphertext block it consumed in chain, so
        // the second call carries on the chain where the first stopped. Restarting from the IV
        // would garble the first block of the second piece.
        Bytes chain = iv;
        c.DecryptCBC(chain.data(), data.data(), 3);
        c.DecryptCBC(chain.data(), data.data() + 3 * b, 4);
        EXPECT_EQ(data, plain) << r.Name;
    }
}

// Each length is one its kind refuses: 7, 24 and 20. The 40-byte buffer only makes sure every call
// reads valid memory.
TEST(LbCiphers, OtherKeyLengthsAreRefused) {
    const Bytes key(40, 1);
    EXPECT_THROW(TLbBlockCipher(TLbCipherKind::Des, key.data(), 7), EQEC_cipher);
    EXPECT_THROW(TLbBlockCipher(TLbCipherKind::TripleDes2, key.data(), 24), EQEC_cipher);
    EXPECT_THROW(TLbBlockCipher(TLbCipherKind::Rijndael, key.data(), 20), EQEC_cipher);
}

} // namespace
