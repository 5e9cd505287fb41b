// Throughput of the cryptographic paths on one 64 MiB buffer, fed in 64 KiB chunks as
// the engine feeds them. Run beside "openssl speed -evp sha1 sha256 aes-256-ctr".
#include "QECrijndael.h"
#include "QECsha1.h"
#include "QECsha256.h"
#include "ZipCrypt.h"
#include "qelAESCrypt.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace vesk;

namespace {

constexpr std::size_t TotalBytes = std::size_t{64} << 20;
constexpr std::size_t Chunk = std::size_t{64} << 10;

std::vector<std::uint8_t>& Data() {
    static std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> d(TotalBytes);
        std::uint64_t s = 0x9E3779B97F4A7C15ull;
        for (auto& v : d) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            v = static_cast<std::uint8_t>(s);
        }
        return d;
    }();
    return data;
}

template <class THash> void BM_Hash(benchmark::State& State) {
    auto& d = Data();
    std::uint8_t digest[64];
    for (auto _ : State) {
        THash h;
        h.Init();
        for (std::size_t at = 0; at < d.size(); at += Chunk) {
            h.Update(d.data() + at, static_cast<std::uint32_t>(Chunk));
        }
        h.Final(digest);
        benchmark::DoNotOptimize(digest);
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * d.size()));
}

void BM_Aes256CtrClass(benchmark::State& State) {
    auto& d = Data();
    const std::uint8_t key[32] = {1, 2, 3};
    TQEC_rijndael c;
    c.Init(key, 256, nullptr);
    for (auto _ : State) {
        for (std::size_t at = 0; at < d.size(); at += Chunk) {
            c.EncryptCTR(d.data() + at, d.data() + at, static_cast<std::uint32_t>(Chunk));
        }
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * d.size()));
}

// The WinZip AES entry path: HMAC-SHA1 over the ciphertext plus the little-endian
// counter mode, per chunk.
void BM_WinZipAes256Decrypt(benchmark::State& State) {
    auto& d = Data();
    const std::uint8_t salt[16] = {};
    std::uint8_t verifier[2], code[10];
    for (auto _ : State) {
        TWinZipAesContext ctx;
        WinZipAesInit(3, reinterpret_cast<const std::uint8_t*>("password"), 8, salt, verifier, ctx);
        for (std::size_t at = 0; at < d.size(); at += Chunk) {
            WinZipAesDecrypt(ctx, d.data() + at, static_cast<std::uint32_t>(Chunk));
        }
        WinZipAesFinish(ctx, code);
        benchmark::DoNotOptimize(code);
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * d.size()));
}

void BM_TraditionalDecrypt(benchmark::State& State) {
    auto& d = Data();
    for (auto _ : State) {
        ZipCryptoCipher keys;
        ZipCryptoInit("password", keys);
        for (std::size_t at = 0; at < d.size(); at += Chunk) {
            ZipCryptoDecryptBuffer(d.data() + at, Chunk, keys);
        }
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * d.size()));
}

void BM_TraditionalEncrypt(benchmark::State& State) {
    auto& d = Data();
    for (auto _ : State) {
        ZipCryptoCipher keys;
        ZipCryptoInit("password", keys);
        for (std::size_t at = 0; at < d.size(); at += Chunk) {
            ZipCryptoEncryptBuffer(d.data(), at, Chunk, keys);
        }
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * d.size()));
}

void BM_Crc32(benchmark::State& State) {
    auto& d = Data();
    for (auto _ : State) {
        std::uint32_t crc = CRC32Start;
        for (std::size_t at = 0; at < d.size(); at += Chunk) {
            UpdateCRC32(crc, d.data() + at, Chunk);
        }
        benchmark::DoNotOptimize(crc);
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * d.size()));
}

BENCHMARK(BM_Hash<TQEC_sha1>)->Name("SHA1")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hash<TQEC_sha256>)->Name("SHA256")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Aes256CtrClass)->Name("AES256_CTR_class")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WinZipAes256Decrypt)->Name("WinZipAES256_decrypt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraditionalDecrypt)->Name("ZipCrypto_decrypt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraditionalEncrypt)->Name("ZipCrypto_encrypt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32)->Name("CRC32")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
