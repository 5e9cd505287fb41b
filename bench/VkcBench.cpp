// Single-file encryption of a 512 MiB file on disk (half random, half text): encrypting
// and decrypting with AES-256, stored and deflated. Counters: bytes_per_second of the
// plain file, and peak_rss_MiB, the process's peak resident memory after the run, which
// stays near its size at start because files stream in 16 KiB chunks. Run beside
// "openssl enc -aes-256-cbc" on the same file. The file goes to $TMPDIR (default /tmp).
#include "qelFileEncryptUtil.h"
#include "rtl/FileInfo.h"
#include "rtl/StopSignals.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace vesk;

namespace {

constexpr std::int64_t FileBytes = std::int64_t{512} << 20;
const std::string Password = "benchmark password";

void RemoveFiles();

std::string Folder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string t = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
        t += "/vesk-vkc-bench-XXXXXX";
        std::vector<char> name(t.begin(), t.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) {
            std::abort();
        }
        return std::string(name.data());
    }();
    // Registered once the name exists, so that it runs while the name still lives.
    static const bool registered = std::atexit(RemoveFiles) == 0;
    (void)registered;
    return folder;
}

void RemoveFiles() {
    for (const char* n : {"/plain", "/plain.vkc", "/copy", "/copy.vkc"}) {
        ::unlink((Folder() + n).c_str());
    }
    ::rmdir(Folder().c_str());
}

// The plain file, written once in 1 MiB pieces.
std::string PlainFile() {
    static const std::string path = [] {
        const std::string p = Folder() + "/plain";
        std::ofstream out(p, std::ios::binary);
        std::vector<char> piece(1 << 20);
        std::uint64_t s = 0x9E3779B97F4A7C15ull;
        for (std::int64_t done = 0; done < FileBytes; done += static_cast<std::int64_t>(piece.size())) {
            const bool text = (done / static_cast<std::int64_t>(piece.size())) % 2 == 1;
            for (std::size_t i = 0; i < piece.size(); ++i) {
                s ^= s << 13;
                s ^= s >> 7;
                s ^= s << 17;
                piece[i] = text ? "the quick brown fox jumps "[s % 26] : static_cast<char>(s);
            }
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
        return p;
    }();
    return path;
}

double PeakRssMiB() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_Encrypt(benchmark::State& State) {
    const bool compress = State.range(0) != 0;
    const std::string plain = PlainFile();
    for (auto _ : State) {
        std::uint8_t status = 0;
        EncryptFileToVkc(plain, Password, emAES_256, status, {}, compress);
    }
    State.SetBytesProcessed(State.iterations() * FileBytes);
    State.counters["peak_rss_MiB"] = PeakRssMiB();
}

void BM_Decrypt(benchmark::State& State) {
    const bool compress = State.range(0) != 0;
    const std::string plain = PlainFile();
    const std::string copy = Folder() + "/copy";
    std::uint8_t status = 0;
    ::unlink(copy.c_str());
    ::link(plain.c_str(), copy.c_str());
    EncryptFileToVkc(copy, Password, emAES_256, status, {}, compress);
    for (auto _ : State) {
        DecryptVkcFile(copy + ".vkc", Password, true, status, {});
        if (status != 0) {
            State.SkipWithError("the file did not decrypt");
            break;
        }
    }
    State.SetBytesProcessed(State.iterations() * FileBytes);
    State.counters["peak_rss_MiB"] = PeakRssMiB();
}

} // namespace

BENCHMARK(BM_Encrypt)->Arg(0)->Arg(1)->Name("vkc_encrypt_aes256/deflate")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decrypt)->Arg(0)->Arg(1)->Name("vkc_decrypt_aes256/deflate")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Past a file-size limit the encryption fails instead of the program being killed.
    vesk::IgnoreFileSizeLimitSignal();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
