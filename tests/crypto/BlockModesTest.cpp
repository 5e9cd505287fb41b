// The chaining modes on 8- and 16-byte blocks: whole blocks against "openssl enc
// -nopad", tails, counters and chaining values by the system's own rules, and the
// library fast path against the block-by-block path.
#include "CryptoTestUtil.h"
#include "EvpSupport.h"
#include "QECdes.h"
#include "QECrc2.h"
#include "QECrijndael.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace vesk;
using namespace vesk::test;

namespace {

// The same cipher without the library's modes: every block through EncryptECB/DecryptECB.
template <class T> class BlockByBlock : public T {
protected:
    evp::TEvpBlockEngine* BlockEngine() override { return nullptr; }
};

Bytes Slice(const Bytes& B, std::size_t From, std::size_t N) {
    return Bytes(B.begin() + static_cast<std::ptrdiff_t>(From),
                 B.begin() + static_cast<std::ptrdiff_t>(From + N));
}

struct OracleCase {
    const char* Label;
    std::function<std::unique_ptr<TQEC_blockcipher>()> Make;
    std::uint32_t KeyBits;
    bool Legacy;
    const char* Ecb;
    const char* Cbc;
    const char* Cfb;
    const char* Cfb8;
    const char* Ofb;
    const char* Ctr; // null: checked against ECB of the counter blocks
};

template <class T> std::function<std::unique_ptr<TQEC_blockcipher>()> Maker() {
    return [] { return std::make_unique<T>(); };
}

const OracleCase OracleCases[] = {
    {"AES128", Maker<TQEC_rijndael>(), 128, false, "aes-128-ecb", "aes-128-cbc", "aes-128-cfb",
     "aes-128-cfb8", "aes-128-ofb", "aes-128-ctr"},
    {"AES192", Maker<TQEC_rijndael>(), 192, false, "aes-192-ecb", "aes-192-cbc", "aes-192-cfb",
     "aes-192-cfb8", "aes-192-ofb", "aes-192-ctr"},
    {"AES256", Maker<TQEC_rijndael>(), 256, false, "aes-256-ecb", "aes-256-cbc", "aes-256-cfb",
     "aes-256-cfb8", "aes-256-ofb", "aes-256-ctr"},
    {"DES", Maker<TQEC_des>(), 64, true, "des-ecb", "des-cbc", "des-cfb", "des-cfb8", "des-ofb", nullptr},
    {"TripleDES192", Maker<TQEC_3des>(), 192, false, "des-ede3-ecb", "des-ede3-cbc", "des-ede3-cfb",
     "des-ede3-cfb8", "des-ede3-ofb", nullptr},
    {"TripleDES128", Maker<TQEC_3des>(), 128, false, "des-ede-ecb", "des-ede-cbc", "des-ede-cfb", nullptr,
     "des-ede-ofb", nullptr},
    {"RC2_128", Maker<TQEC_rc2>(), 128, true, "rc2-ecb", "rc2-cbc", "rc2-cfb", nullptr, "rc2-ofb", nullptr},
    {"RC2_64", Maker<TQEC_rc2>(), 64, true, nullptr, "rc2-64-cbc", nullptr, nullptr, nullptr, nullptr},
    {"RC2_40", Maker<TQEC_rc2>(), 40, true, nullptr, "rc2-40-cbc", nullptr, nullptr, nullptr, nullptr},
};

void PrintTo(const OracleCase& C, std::ostream* Os) {
    *Os << C.Label;
}

class ModesAgainstOpenssl : public ::testing::TestWithParam<OracleCase> {
protected:
    Bytes Enc(const char* Name, const Bytes& Key, const Bytes& Iv, const Bytes& In) {
        std::vector<std::string> args = {"enc", std::string("-") + Name, "-K", ToHex(Key), "-nopad"};
        if (!Iv.empty()) {
            args.insert(args.end(), {"-iv", ToHex(Iv)});
        }
        if (GetParam().Legacy) {
            args.insert(args.end(), {"-provider", "legacy", "-provider", "default"});
        }
        return OpenSslFilter(args, In);
    }
};

using ModeOp = void (TQEC_blockcipher::*)(const void*, void*, std::uint32_t);

TEST_P(ModesAgainstOpenssl, WholeBlocksInPiecesMatchAndChainingValueCarriesOn) {
    const auto& c = GetParam();
    auto cipher = c.Make();
    const std::size_t b = static_cast<std::size_t>(c.Make()->BlockBits() / 8);
    const Bytes key = PseudoRandomBytes(c.KeyBits / 8, c.KeyBits);
    const Bytes iv = PseudoRandomBytes(b, 77);
    const Bytes plain = PseudoRandomBytes(5 * b, 78);
    const struct {
        const char* Name;
        ModeOp Encrypt;
        ModeOp Decrypt;
    } modes[] = {{c.Cbc, &TQEC_blockcipher::EncryptCBC, &TQEC_blockcipher::DecryptCBC},
                 {c.Cfb, &TQEC_blockcipher::EncryptCFBBlock, &TQEC_blockcipher::DecryptCFBBlock},
                 {c.Cfb8, &TQEC_blockcipher::EncryptCFB8, &TQEC_blockcipher::DecryptCFB8},
                 {c.Ofb, &TQEC_blockcipher::EncryptOFB, &TQEC_blockcipher::DecryptOFB},
                 {c.Ctr, &TQEC_blockcipher::EncryptCTR, &TQEC_blockcipher::DecryptCTR}};
    for (const auto& m : modes) {
        if (m.Name == nullptr) {
            continue;
        }
        const Bytes expected = Enc(m.Name, key, iv, plain);
        ASSERT_EQ(expected.size(), plain.size()) << m.Name;
        cipher->Init(key.data(), c.KeyBits, iv.data());
        Bytes out(plain.size());
        ((*cipher).*m.Encrypt)(plain.data(), out.data(), static_cast<std::uint32_t>(2 * b));
        ((*cipher).*m.Encrypt)(plain.data() + 2 * b, out.data() + 2 * b, static_cast<std::uint32_t>(3 * b));
        EXPECT_EQ(ToHex(out), ToHex(expected)) << m.Name;

        cipher->Reset();
        Bytes back = expected; // in place
        ((*cipher).*m.Decrypt)(back.data(), back.data(), static_cast<std::uint32_t>(back.size()));
        EXPECT_EQ(back, plain) << m.Name;
    }
}

// Stream modes agree with the library on a partial last block too.
TEST_P(ModesAgainstOpenssl, StreamModeTailsMatch) {
    const auto& c = GetParam();
    auto cipher = c.Make();
    const std::size_t b = static_cast<std::size_t>(cipher->BlockBits() / 8);
    const Bytes key = PseudoRandomBytes(c.KeyBits / 8, c.KeyBits + 1);
    const Bytes iv = PseudoRandomBytes(b, 79);
    const Bytes plain = PseudoRandomBytes(3 * b + 5, 80);
    const struct {
        const char* Name;
        ModeOp Encrypt;
    } modes[] = {{c.Cfb, &TQEC_blockcipher::EncryptCFBBlock},
                 {c.Cfb8, &TQEC_blockcipher::EncryptCFB8},
                 {c.Ofb, &TQEC_blockcipher::EncryptOFB},
                 {c.Ctr, &TQEC_blockcipher::EncryptCTR}};
    for (const auto& m : modes) {
        if (m.Name == nullptr) {
            continue;
        }
        cipher->Init(key.data(), c.KeyBits, iv.data());
        Bytes out(plain.size());
        ((*cipher).*m.Encrypt)(plain.data(), out.data(), static_cast<std::uint32_t>(plain.size()));
        EXPECT_EQ(ToHex(out), ToHex(Enc(m.Name, key, iv, plain))) << m.Name;
    }
}

// Counter mode on any block size: plaintext xor E(IV), E(IV + 1), ... with the counter
// read big-endian; this IV carries through three bytes.
TEST_P(ModesAgainstOpenssl, CounterModeIsTheEncryptedBigEndianCounter) {
    const auto& c = GetParam();
    auto cipher = c.Make();
    const std::size_t b = static_cast<std::size_t>(cipher->BlockBits() / 8);
    const Bytes key = PseudoRandomBytes(c.KeyBits / 8, c.KeyBits + 2);
    Bytes iv = PseudoRandomBytes(b, 81);
    iv[b - 3] = 0xFF;
    iv[b - 2] = 0xFF;
    iv[b - 1] = 0xFE;
    Bytes counters;
    Bytes ctr = iv;
    for (int i = 0; i < 4; ++i) {
        counters.insert(counters.end(), ctr.begin(), ctr.end());
        for (int k = static_cast<int>(b) - 1; k >= 0 && ++ctr[k] == 0; --k) {
        }
    }
    Bytes stream;
    if (c.Ecb != nullptr) {
        stream = Enc(c.Ecb, key, {}, counters);
    } else {
        // No ECB form of this key size on the command line: one CBC block from a zero IV.
        for (std::size_t at = 0; at < counters.size(); at += b) {
            const Bytes one = Enc(c.Cbc, key, Bytes(b, 0), Slice(counters, at, b));
            stream.insert(stream.end(), one.begin(), one.end());
        }
    }
    const Bytes plain = PseudoRandomBytes(4 * b - 2, 82);
    cipher->Init(key.data(), c.KeyBits, iv.data());
    Bytes out(plain.size());
    cipher->EncryptCTR(plain.data(), out.data(), static_cast<std::uint32_t>(plain.size()));
    for (std::size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(out[i], plain[i] ^ stream[i]) << i;
    }
    Bytes cv(b);
    cipher->GetIV(cv.data());
    EXPECT_EQ(cv, ctr); // four counter blocks used, the last one partly
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ModesAgainstOpenssl, ::testing::ValuesIn(OracleCases),
                         [](const auto& Info) { return std::string(Info.param.Label); });

// --- the system's own rules ------------------------------------------------------------

Bytes Ecb(TQEC_blockcipher& C, const Bytes& In) {
    Bytes out(In.size());
    C.EncryptECB(In.data(), out.data());
    return out;
}

Bytes Xor(const Bytes& A, const Bytes& B) {
    Bytes r(A.size());
    for (std::size_t i = 0; i < A.size(); ++i) {
        r[i] = A[i] ^ B[i];
    }
    return r;
}

TEST(CbcTail, IsMaskedWithTheEncryptedChainingValueInBothDirections) {
    const Bytes key = PseudoRandomBytes(16, 1), iv = PseudoRandomBytes(16, 2),
                plain = PseudoRandomBytes(20, 3);
    TQEC_rijndael c, ecb;
    c.Init(key.data(), 128, iv.data());
    ecb.Init(key.data(), 128, nullptr);
    Bytes out(20);
    c.EncryptCBC(plain.data(), out.data(), 20);
    const Bytes c0 = Ecb(ecb, Xor(Slice(plain, 0, 16), iv));
    EXPECT_EQ(Slice(out, 0, 16), c0);
    EXPECT_EQ(Slice(out, 16, 4), Xor(Slice(plain, 16, 4), Slice(Ecb(ecb, c0), 0, 4)));
    // The tail feeds nothing of the ciphertext back: the chaining value is E(C0).
    Bytes cv(16);
    c.GetIV(cv.data());
    EXPECT_EQ(cv, Ecb(ecb, c0));

    c.Reset();
    Bytes back = out;
    c.DecryptCBC(back.data(), back.data(), 20);
    EXPECT_EQ(back, plain);
}

TEST(CbcTail, ShortInputIsOnlyATail) {
    const Bytes key = PseudoRandomBytes(8, 4), iv = PseudoRandomBytes(8, 5), plain = PseudoRandomBytes(5, 6);
    TQEC_des c, ecb;
    c.Init(key.data(), 64, iv.data());
    ecb.Init(key.data(), 64, nullptr);
    Bytes out(5);
    c.DecryptCBC(plain.data(), out.data(), 5);
    EXPECT_EQ(out, Xor(plain, Slice(Ecb(ecb, iv), 0, 5)));
}

TEST(Cbc, OneCallEqualsThreeCallsOfOneBlock) {
    const Bytes key = PseudoRandomBytes(32, 7), iv = PseudoRandomBytes(16, 8),
                plain = PseudoRandomBytes(48, 9);
    TQEC_rijndael a, b;
    a.Init(key.data(), 256, iv.data());
    b.Init(key.data(), 256, iv.data());
    Bytes one(48), three(48);
    a.EncryptCBC(plain.data(), one.data(), 48);
    for (int i = 0; i < 3; ++i) {
        b.EncryptCBC(plain.data() + 16 * i, three.data() + 16 * i, 16);
    }
    EXPECT_EQ(one, three);
}

TEST(Ctr, CounterWrapsAndCarriesBigEndian) {
    const Bytes key = PseudoRandomBytes(16, 10);
    TQEC_rijndael c, ecb;
    ecb.Init(key.data(), 128, nullptr);
    const Bytes ff(16, 0xFF);
    c.Init(key.data(), 128, ff.data());
    Bytes zeros(32, 0), out(32), cv(16);
    c.EncryptCTR(zeros.data(), out.data(), 32);
    EXPECT_EQ(Slice(out, 0, 16), Ecb(ecb, ff));
    EXPECT_EQ(Slice(out, 16, 16), Ecb(ecb, Bytes(16, 0))); // all 0xFF continues with all zeros
    c.GetIV(cv.data());
    EXPECT_EQ(cv, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));

    Bytes iv(16, 0x42);
    iv[13] = 0x00;
    iv[14] = 0xFF;
    iv[15] = 0xFF;
    c.SetIV(iv.data());
    c.EncryptCTR(zeros.data(), out.data(), 16);
    c.GetIV(cv.data());
    EXPECT_EQ(ToHex(Slice(cv, 12, 4)), "42010000");
}

// The library fast path and the block-by-block path give the same bytes and the same
// chaining value after every call, for every mode, direction and split.
template <class TCipher> void CompareFastAndBlockByBlock(std::uint32_t KeyBits, std::size_t B) {
    const Bytes key = PseudoRandomBytes(KeyBits / 8, 11);
    Bytes iv = PseudoRandomBytes(B, 12);
    iv[B - 1] = 0xFD; // the counter crosses a byte boundary inside one call
    iv[B - 2] = 0xFF;
    const std::vector<std::vector<std::size_t>> splits = {{7 * B + 5}, {3 * B, 2 * B, 3}, {B, 1}, {2 * B}};
    const ModeOp ops[] = {&TQEC_blockcipher::EncryptCBC,      &TQEC_blockcipher::DecryptCBC,
                          &TQEC_blockcipher::EncryptCFBBlock, &TQEC_blockcipher::DecryptCFBBlock,
                          &TQEC_blockcipher::EncryptOFB,      &TQEC_blockcipher::DecryptOFB,
                          &TQEC_blockcipher::EncryptCTR,      &TQEC_blockcipher::DecryptCTR,
                          &TQEC_blockcipher::EncryptCFB8,     &TQEC_blockcipher::DecryptCFB8};
    int opIndex = 0;
    for (ModeOp op : ops) {
        for (const auto& split : splits) {
            TCipher fast;
            BlockByBlock<TCipher> slow;
            fast.Init(key.data(), KeyBits, iv.data());
            slow.Init(key.data(), KeyBits, iv.data());
            std::size_t total = 0;
            for (std::size_t n : split) {
                total += n;
            }
            const Bytes in = PseudoRandomBytes(total, static_cast<std::uint32_t>(total));
            Bytes a = in, b(total);
            std::size_t pos = 0;
            for (std::size_t n : split) {
                (fast.*op)(a.data() + pos, a.data() + pos, static_cast<std::uint32_t>(n)); // in place
                (slow.*op)(in.data() + pos, b.data() + pos, static_cast<std::uint32_t>(n));
                Bytes cvA(B), cvB(B);
                fast.GetIV(cvA.data());
                slow.GetIV(cvB.data());
                ASSERT_EQ(cvA, cvB) << "op " << opIndex << " after " << pos + n << " bytes";
                pos += n;
            }
            EXPECT_EQ(a, b) << "op " << opIndex;
        }
        ++opIndex;
    }
}

TEST(FastPath, AgreesWithBlockByBlockOn16ByteBlocks) {
    CompareFastAndBlockByBlock<TQEC_rijndael>(256, 16);
}

TEST(FastPath, AgreesWithBlockByBlockOn8ByteBlocks) {
    CompareFastAndBlockByBlock<TQEC_3des>(192, 8);
    CompareFastAndBlockByBlock<TQEC_rc2>(40, 8);
}

// --- Rijndael key sizes ------------------------------------------------------------------

TEST(Rijndael, KeysBetweenStandardSizesArePaddedWithZeros) {
    const Bytes key = PseudoRandomBytes(32, 13);
    const Bytes block = PseudoRandomBytes(16, 14);
    struct Row {
        std::uint32_t Bits;
        std::uint32_t PaddedBits;
        std::size_t WholeBytes;
        int Rounds;
    } rows[] = {
        {160, 192, 20, 12}, {4, 128, 0, 10}, {100, 128, 12, 10}, {136, 192, 17, 12}, {200, 256, 25, 14}};
    for (const auto& r : rows) {
        TQEC_rijndael odd, padded;
        odd.Init(key.data(), r.Bits, nullptr);
        Bytes pk(r.PaddedBits / 8, 0);
        std::copy(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(r.WholeBytes), pk.begin());
        padded.Init(pk.data(), r.PaddedBits, nullptr);
        EXPECT_EQ(odd.Rounds(), r.Rounds) << r.Bits;
        EXPECT_EQ(Ecb(odd, block), Ecb(padded, block)) << r.Bits;
        Bytes back(16);
        odd.DecryptECB(Ecb(odd, block).data(), back.data());
        EXPECT_EQ(back, block);
    }
}

TEST(Rijndael, AnswersAndSelfTest) {
    TQEC_rijndael c;
    EXPECT_EQ(c.AlgorithmId(), 9);
    EXPECT_EQ(c.AlgorithmName(), "Rijndael");
    EXPECT_EQ(c.MaxKeyBits(), 256);
    EXPECT_EQ(c.BlockBits(), 128);
    EXPECT_EQ(c.BlockSize(), 128);
    EXPECT_TRUE(c.SelfTest());
}

} // namespace
