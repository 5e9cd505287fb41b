// The five message digests against OpenSSL's command line, fed in pieces of every kind,
// their class answers and self tests, the uninitialised-use errors, and TMultiHash.
#include "CryptoTestUtil.h"
#include "QECmd5.h"
#include "QECsha1.h"
#include "QECsha256.h"
#include "QECsha512.h"
#include "YqCryptUtil.h"
#include "qelCryptoMessages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

struct HashCase {
    const char* DgstName; // openssl dgst option
    TQEC_hashclass Class;
    std::int32_t Id;
    const char* Name;
    std::int32_t Bits;
    const char* TwoPow29Zeros; // digest of 2^29 zero bytes (from openssl dgst)
};

const HashCase Cases[] = {
    {"md5", TQEC_hashclass::Of<TQEC_md5>(), 16, "MD5", 128, "aa559b4e3523a6c931f08f4df52d58f2"},
    {"sha1", TQEC_hashclass::Of<TQEC_sha1>(), 2, "SHA1", 160, "5b088492c9f4778f409b7ae61477dec124c99033"},
    {"sha256", TQEC_hashclass::Of<TQEC_sha256>(), 28, "SHA256", 256,
     "9acca8e8c22201155389f65abbf6bc9723edc7384ead80503839f49dcc56d767"},
    {"sha384", TQEC_hashclass::Of<TQEC_sha384>(), 29, "SHA384", 384,
     "4b631514998787c0a4b9ab56756f6a0ac1dc465b8c80da143a9bbb4981fb72ca2799e57788d6b274930ae5332e4fe53f"},
    {"sha512", TQEC_hashclass::Of<TQEC_sha512>(), 30, "SHA512", 512,
     "df68d060d2adafc2c4794407118f8116d000715233b2550302115556380d1d5b018ebce1c7fa412a8bc5e01e097b33db64d1e91"
     "17b3f"
     "7bdd8925f09b6594590a"},
};

void PrintTo(const HashCase& C, std::ostream* Os) {
    *Os << C.DgstName;
}

class HashClass : public ::testing::TestWithParam<HashCase> {};

std::string Digest(TQEC_hash& H, const Bytes& Data, const std::vector<std::size_t>& Pieces) {
    H.Init();
    std::size_t pos = 0, k = 0;
    while (pos < Data.size()) {
        const std::size_t n =
            Pieces.empty() ? Data.size() : std::min(Pieces[k++ % Pieces.size()], Data.size() - pos);
        H.Update(Data.data() + pos, static_cast<std::uint32_t>(n));
        pos += n;
    }
    Bytes out(static_cast<std::size_t>(H.DigestBits() / 8));
    H.Final(out.data());
    return ToHex(out);
}

TEST_P(HashClass, AnswersAndSelfTest) {
    const auto& c = GetParam();
    auto h = c.Class.Create();
    EXPECT_EQ(h->AlgorithmId(), c.Id);
    EXPECT_EQ(h->Id(), c.Id);
    EXPECT_EQ(h->AlgorithmName(), c.Name);
    EXPECT_EQ(h->DigestBits(), c.Bits);
    EXPECT_EQ(h->HashSize(), c.Bits);
    h->SetHashSize(1); // read-only: the value is ignored
    EXPECT_EQ(h->HashSize(), c.Bits);
    EXPECT_TRUE(c.Class.SelfTest());
    EXPECT_FALSE(h->Initialized());
}

// Lengths around the padding boundaries of both block sizes, fed whole and in pieces.
TEST_P(HashClass, EqualsOpensslDgstForPiecesOfAnySize) {
    const auto& c = GetParam();
    const std::size_t lengths[] = {0,   1,   3,   55,  56,  57,  63,   64,    65,
                                   111, 112, 113, 127, 128, 129, 1000, 100003};
    TTempDir dir;
    std::vector<std::string> argv = {"openssl", "dgst", std::string("-") + c.DgstName, "-r"};
    std::map<std::string, Bytes> data;
    for (std::size_t len : lengths) {
        const std::string name = Numbered("m", static_cast<long long>(len));
        data[name] = PseudoRandomBytes(len, static_cast<std::uint32_t>(len));
        WriteFileBytes(dir / name, data[name]);
        argv.push_back(name);
    }
    const TToolResult r = RunTool(argv, dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    std::istringstream lines(r.Output);
    std::string hex, file;
    int checked = 0;
    const std::vector<std::vector<std::size_t>> piecePlans = {{},      {1},          {63, 64, 65},
                                                              {55, 1}, {111, 1, 16}, {7, 128, 3, 112}};
    auto h = c.Class.Create();
    while (lines >> hex >> file) {
        if (!file.empty() && file[0] == '*') {
            file.erase(0, 1);
        }
        for (const auto& plan : piecePlans) {
            EXPECT_EQ(Digest(*h, data.at(file), plan), hex) << file << " in pieces of " << plan.size();
        }
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(std::size(lengths)));
}

// 2^29 zero bytes in one address range, made of one small zero file mapped over and
// over, so the test costs no memory and few page faults.
class RepeatedZeros {
public:
    explicit RepeatedZeros(std::size_t Size) : FSize(Size) {
        const std::size_t piece = std::size_t{1} << 21;
        const int fd = memfd_create("zeros", 0);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(piece)) != 0) {
            return;
        }
        void* base = mmap(nullptr, Size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base != MAP_FAILED) {
            FBase = static_cast<std::uint8_t*>(base);
            for (std::size_t at = 0; at < Size; at += piece) {
                if (mmap(FBase + at, piece, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0) ==
                    MAP_FAILED) {
                    munmap(FBase, Size);
                    FBase = nullptr;
                    break;
                }
            }
        }
        close(fd);
    }
    ~RepeatedZeros() {
        if (FBase != nullptr) {
            munmap(FBase, FSize);
        }
    }
    const std::uint8_t* Data() const { return FBase; }

private:
    std::size_t FSize;
    std::uint8_t* FBase = nullptr;
};

// 2^29 bytes are 2^32 bits: a bit count kept in 32 bits would wrap here.
TEST_P(HashClass, CountsOneUpdateOfTwoPow29BytesExactly) {
    const auto& c = GetParam();
    const std::size_t size = std::size_t{1} << 29;
    const RepeatedZeros zeros(size);
    ASSERT_NE(zeros.Data(), nullptr);
    auto h = c.Class.Create();
    h->Init();
    h->Update(zeros.Data(), static_cast<std::uint32_t>(size));
    Bytes out(static_cast<std::size_t>(c.Bits / 8));
    h->Final(out.data());
    EXPECT_EQ(ToHex(out), c.TwoPow29Zeros);
}

TEST_P(HashClass, UninitialisedUseRaisesHashNotInitialized) {
    const auto& c = GetParam();
    auto h = c.Class.Create();
    std::uint8_t buf[64] = {};
    auto expectRaise = [&](auto&& op) {
        try {
            op();
            ADD_FAILURE() << "no exception";
        } catch (const EQEC_hash& e) {
            EXPECT_STREQ(e.what(), "Hash not initialized");
        }
    };
    expectRaise([&] { h->Update(buf, 0); }); // even an empty update needs Init
    expectRaise([&] { h->Final(buf); });
    h->Init();
    h->UpdateString("abc");
    h->Final(buf);
    expectRaise([&] { h->Update(buf, 1); }); // Final wipes
    h->Init();
    h->UpdateString("xyz");
    h->Wipe();
    expectRaise([&] { h->Final(buf); });

    // Init on a running digest discards it.
    h->Init();
    h->UpdateString("discarded");
    const Bytes abc = {'a', 'b', 'c'};
    EXPECT_EQ(Digest(*h, abc, {}), Digest(*c.Class.Create(), abc, {}));
}

INSTANTIATE_TEST_SUITE_P(All, HashClass, ::testing::ValuesIn(Cases),
                         [](const auto& Info) { return std::string(Info.param.DgstName); });

TEST(Sha512Base, AnswersLikeTheBaseClass) {
    TQEC_sha512base b;
    EXPECT_EQ(b.AlgorithmId(), -1);
    EXPECT_EQ(b.AlgorithmName(), "");
    EXPECT_EQ(b.DigestBits(), -1);
    EXPECT_FALSE(b.SelfTest());
}

TEST(MultiHash, FeedsTheChosenHashesAndLeavesOtherBuffersAlone) {
    const Bytes data = PseudoRandomBytes(8, 5);
    TMultiHash only(false, true, false, false, false);
    only.Update(data.data(), 3);
    only.Update(data.data() + 3, 5);
    std::uint8_t md5[16], sha1[20], s256[32], s384[48], s512[64];
    for (auto* b : {md5, s256, s384, s512}) {
        std::fill(b, b + 16, 0xAB);
    }
    only.Final(md5, sha1, s256, s384, s512);
    for (auto* b : {md5, s256, s384, s512}) {
        EXPECT_EQ(b[0], 0xAB);
        EXPECT_EQ(b[15], 0xAB);
    }
    TQEC_sha1 single;
    EXPECT_EQ(ToHex(sha1, 20), Digest(single, data, {}));

    TMultiHash all(true, true, true, true, true);
    all.Update(data.data(), 8);
    all.Final(md5, sha1, s256, s384, s512);
    TQEC_md5 m;
    TQEC_sha256 h256;
    TQEC_sha384 h384;
    TQEC_sha512 h512;
    EXPECT_EQ(ToHex(md5, 16), Digest(m, data, {}));
    EXPECT_EQ(ToHex(s256, 32), Digest(h256, data, {}));
    EXPECT_EQ(ToHex(s384, 48), Digest(h384, data, {}));
    EXPECT_EQ(ToHex(s512, 64), Digest(h512, data, {}));
}

TEST(Sha1Buffer, IsTheSha1OfTheBytes) {
    std::uint8_t d[20];
    Sha1Buffer(d, "abc", 3);
    EXPECT_EQ(ToHex(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    Sha1Buffer(d, nullptr, 0);
    EXPECT_EQ(ToHex(d, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

} // namespace
