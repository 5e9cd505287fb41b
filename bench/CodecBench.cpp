// Codec benchmark: compresses and decompresses a mixed corpus built from files on this
// machine (text, programs, already compressed data) with every method of the codec
// dispatcher, one stream per file in 1 MiB chunks as the engine feeds them; zlib's own
// deflate and inflate run on the same files as the baseline for Deflate64. After the
// Google Benchmark runs, one run of 7-Zip per method on the same files is set side by
// side with one run of ours.
//
// Usage: vesk_codec_bench [Google Benchmark options]
// VESK_BENCH_CORPUS=folder uses the files of that folder instead of the built-in picks;
// VESK_BENCH_SKIP_7Z=1 leaves out the comparison with 7-Zip.
#include <benchmark/benchmark.h>

#include "StreamSco.h"
#include "deflate64/Deflate64.h"
#include "qeLZMA.h"
#include "rtl/Endian.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"

#include <LzmaEnc.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct TFile {
    std::string Name;
    Bytes Data;
};

Bytes ReadFile(const fs::path& Path) {
    std::ifstream f(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Regular files under Root (sorted, recursive) whose names end in one of Exts (all when
// empty), taken until Budget bytes are reached.
void Pick(std::vector<TFile>& Out, const fs::path& Root, const std::vector<std::string>& Exts,
          std::size_t Budget, std::size_t MaxFile) {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) {
            continue;
        }
        const std::string name = it->path().string();
        if (!Exts.empty() && std::none_of(Exts.begin(), Exts.end(), [&](const std::string& e) {
                return name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
            })) {
            continue;
        }
        paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    std::size_t taken = 0;
    for (const auto& p : paths) {
        const auto size = fs::file_size(p, ec);
        if (ec || size == 0 || size > MaxFile || taken + size > Budget) {
            continue;
        }
        Bytes data = ReadFile(p);
        taken += data.size();
        Out.push_back({p.string(), std::move(data)});
    }
}

const std::vector<TFile>& Corpus() {
    static const std::vector<TFile> Files = [] {
        std::vector<TFile> files;
        if (const char* dir = std::getenv("VESK_BENCH_CORPUS")) {
            Pick(files, dir, {}, SIZE_MAX, SIZE_MAX);
        } else {
            Pick(files, "/usr/include", {".h", ".hpp"}, 6u << 20, 1u << 20);   // text
            Pick(files, "/usr/bin", {}, 6u << 20, 3u << 20);                   // programs
            Pick(files, "/usr/share/doc", {".gz"}, 2u << 20, 1u << 20);        // compressed
            Pick(files, "/usr/share", {".png", ".jpg"}, 1u << 20, 512u << 10); // pictures
        }
        return files;
    }();
    return Files;
}

std::size_t CorpusBytes() {
    std::size_t n = 0;
    for (const auto& f : Corpus()) {
        n += f.Data.size();
    }
    return n;
}

constexpr std::size_t ChunkSize = 1 << 20;

// --- Our codecs through the dispatcher --------------------------------------------

// One stream through the dispatcher in the engine's chunks. Like the engine, which
// writes each block out and frees it, only the byte count is kept unless Keep is given.
// Decompressing under an output limit drains each chunk as the engine does.
std::size_t CodecStream(const Bytes& In, bool Decompress, Bytes* Keep) {
    std::size_t total = 0;
    std::size_t pos = 0;
    do {
        const std::size_t n = std::min(ChunkSize, In.size() - pos);
        const bool finish = pos + n == In.size();
        const std::uint8_t* src = In.data() + pos;
        std::int32_t srcLen = static_cast<std::int32_t>(n);
        do {
            vesk::TCodecBuffer block;
            std::int32_t len = 0;
            (Decompress ? vesk::CodecDecompress : vesk::CodecCompress)(src, srcLen, block, len, finish);
            if (Keep != nullptr) {
                Keep->insert(Keep->end(), block.begin(), block.end());
            }
            total += static_cast<std::size_t>(len);
            src = nullptr;
            srcLen = 0;
        } while (Decompress && vesk::CodecOutputPending());
        pos += n;
    } while (pos < In.size());
    return total;
}

void* SdkAlloc(ISzAllocPtr, size_t Size) {
    return std::malloc(Size);
}
void SdkFree(ISzAllocPtr, void* Address) {
    std::free(Address);
}
const ISzAlloc Allocator = {SdkAlloc, SdkFree};

// The engine's LZMA packing: level-5 defaults, lc 4, lp 0, pb 2, one thread, the
// dictionary of LzmaDictionarySize, the 9-byte ZIP header, no end mark.
Bytes LzmaPack(const Bytes& In) {
    CLzmaEncHandle enc = LzmaEnc_Create(&Allocator);
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.lc = 4;
    props.lp = 0;
    props.pb = 2;
    props.numThreads = 1;
    props.dictSize = vesk::LzmaDictionarySize(static_cast<std::int64_t>(In.size()));
    Bytes out(9 + In.size() + In.size() / 2 + 1024);
    SizeT propsSize = LZMA_PROPS_SIZE;
    LzmaEnc_SetProps(enc, &props);
    LzmaEnc_WriteProperties(enc, out.data() + 4, &propsSize);
    SizeT destLen = out.size() - 9;
    const SRes res = LzmaEnc_MemEncode(enc, out.data() + 9, &destLen, In.data(), In.size(), 0, nullptr,
                                       &Allocator, &Allocator);
    LzmaEnc_Destroy(enc, &Allocator, &Allocator);
    if (res != SZ_OK) {
        std::abort();
    }
    out[0] = 9;
    out[1] = 7;
    out[2] = 5;
    out[3] = 0;
    out.resize(9 + destLen);
    return out;
}

std::size_t LzmaUnpack(const Bytes& In, std::uint64_t Size) {
    std::size_t total = 0;
    std::size_t pos = 0;
    constexpr std::size_t LzmaReadSize = 262144; // the engine's read size for LZMA
    do {
        const std::size_t n = std::min(LzmaReadSize, In.size() - pos);
        const bool finish = pos + n == In.size();
        const std::uint8_t* src = In.data() + pos;
        std::int32_t srcLen = static_cast<std::int32_t>(n);
        do {
            vesk::TCodecBuffer block;
            std::int32_t len = 0;
            vesk::CodecLzmaDecompress(src, srcLen, block, len, Size, finish);
            total += static_cast<std::size_t>(len);
            src = nullptr;
            srcLen = 0;
        } while (vesk::CodecOutputPending());
        pos += n;
    } while (pos < In.size());
    return total;
}

void Select(int Method) {
    vesk::CodecSetMethod(Method);
    if (Method == 8 || Method == 9 || Method == 12) {
        vesk::CodecSetLevel(6);
    }
}

Bytes Pack(int Method, const Bytes& In) {
    if (Method == 14) {
        return LzmaPack(In);
    }
    Select(Method);
    Bytes out;
    CodecStream(In, false, &out);
    return out;
}

// Decoded byte count of one stream; Limit is the output limit of each call (0: none).
std::size_t Unpack(int Method, const Bytes& In, std::uint64_t Size, std::int32_t Limit = 0) {
    vesk::CodecSetMethod(Method);
    vesk::CodecSetExpectedSize(Size);
    vesk::CodecSetOutputLimit(Limit);
    if (Method == 14) {
        return LzmaUnpack(In, Size);
    }
    return CodecStream(In, true, nullptr);
}

// The corpus packed with a method, made once for the decompression runs.
const std::vector<Bytes>& PackedCorpus(int Method) {
    static std::map<int, std::vector<Bytes>> cache;
    auto it = cache.find(Method);
    if (it == cache.end()) {
        std::vector<Bytes> packed;
        for (const auto& f : Corpus()) {
            packed.push_back(Pack(Method, f.Data));
        }
        it = cache.emplace(Method, std::move(packed)).first;
    }
    return it->second;
}

void BM_Compress(benchmark::State& State) {
    const int method = static_cast<int>(State.range(0));
    std::size_t out = 0;
    for (auto _ : State) {
        out = 0;
        for (const auto& f : Corpus()) {
            out += Pack(method, f.Data).size();
        }
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * CorpusBytes()));
    State.counters["ratio"] = static_cast<double>(out) / static_cast<double>(CorpusBytes());
}

void DecompressCorpus(benchmark::State& State, std::int32_t Limit) {
    const int method = static_cast<int>(State.range(0));
    const auto& packed = PackedCorpus(method);
    for (auto _ : State) {
        for (std::size_t i = 0; i < packed.size(); ++i) {
            if (Unpack(method, packed[i], Corpus()[i].Data.size(), Limit) != Corpus()[i].Data.size()) {
                State.SkipWithError("decoded size differs");
            }
        }
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * CorpusBytes()));
}

void BM_Decompress(benchmark::State& State) {
    DecompressCorpus(State, 0);
}

// As the engine unpacks entries: each call gives at most the engine's output limit.
void BM_DecompressBounded(benchmark::State& State) {
    DecompressCorpus(State, vesk::CodecOutputLimit);
}

// --- zlib's own raw deflate and inflate, the baseline for Deflate64 ------------------

Bytes ZlibDeflate(const Bytes& In, int Level) {
    z_stream zs{};
    deflateInit2(&zs, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&zs, In.size()));
    zs.next_in = const_cast<Bytef*>(In.data());
    zs.avail_in = static_cast<uInt>(In.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

Bytes ZlibInflate(const Bytes& In, std::size_t Size) {
    z_stream zs{};
    inflateInit2(&zs, -15);
    Bytes out(Size); // one block of the final size, as a whole-file inflate would use
    zs.next_in = const_cast<Bytef*>(In.data());
    zs.avail_in = static_cast<uInt>(In.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    return out;
}

void BM_ZlibDeflate6(benchmark::State& State) {
    std::size_t out = 0;
    for (auto _ : State) {
        out = 0;
        for (const auto& f : Corpus()) {
            out += ZlibDeflate(f.Data, 6).size();
        }
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * CorpusBytes()));
    State.counters["ratio"] = static_cast<double>(out) / static_cast<double>(CorpusBytes());
}

void BM_ZlibInflate(benchmark::State& State) {
    std::vector<Bytes> packed;
    for (const auto& f : Corpus()) {
        packed.push_back(ZlibDeflate(f.Data, 6));
    }
    for (auto _ : State) {
        for (std::size_t i = 0; i < packed.size(); ++i) {
            benchmark::DoNotOptimize(ZlibInflate(packed[i], Corpus()[i].Data.size()).data());
        }
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * CorpusBytes()));
}

// Deflate64 on its own, without the dispatcher and the library's copies, against the
// zlib figures above: whole files, one call each.
void BM_Deflate64Encode6(benchmark::State& State) {
    vesk::TDeflate64Encoder enc(6);
    std::size_t out = 0;
    for (auto _ : State) {
        out = 0;
        for (const auto& f : Corpus()) {
            std::vector<std::uint8_t> packed;
            enc.Compress(f.Data.data(), f.Data.size(), true, packed);
            out += packed.size();
        }
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * CorpusBytes()));
    State.counters["ratio"] = static_cast<double>(out) / static_cast<double>(CorpusBytes());
}

void BM_Deflate64Decode(benchmark::State& State) {
    vesk::TDeflate64Encoder enc(6);
    std::vector<Bytes> packed(Corpus().size());
    for (std::size_t i = 0; i < packed.size(); ++i) {
        enc.Compress(Corpus()[i].Data.data(), Corpus()[i].Data.size(), true, packed[i]);
    }
    vesk::TDeflate64Decoder dec;
    for (auto _ : State) {
        for (std::size_t i = 0; i < packed.size(); ++i) {
            std::vector<std::uint8_t> out;
            out.reserve(Corpus()[i].Data.size());
            dec.Decompress(packed[i].data(), packed[i].size(), true, out);
            benchmark::DoNotOptimize(out.data());
        }
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * CorpusBytes()));
}

BENCHMARK(BM_Deflate64Encode6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Deflate64Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_Compress)
    ->ArgName("method")
    ->Arg(0)
    ->Arg(8)
    ->Arg(9)
    ->Arg(12)
    ->Arg(14)
    ->Arg(98)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Decompress)
    ->ArgName("method")
    ->Arg(0)
    ->Arg(8)
    ->Arg(9)
    ->Arg(12)
    ->Arg(14)
    ->Arg(98)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DecompressBounded)
    ->ArgName("method")
    ->Arg(0)
    ->Arg(8)
    ->Arg(9)
    ->Arg(12)
    ->Arg(14)
    ->Arg(98)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ZlibDeflate6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- One run of 7-Zip side by side --------------------------------------------------

double Seconds(std::chrono::steady_clock::duration D) {
    return std::chrono::duration<double>(D).count();
}

// Runs a program with its output discarded; true when it exits with 0.
bool Run(const std::vector<std::string>& Argv, const std::string& Cwd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, Cwd.c_str());
    std::vector<char*> args;
    for (const auto& a : Argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sum of the compressed sizes in a ZIP archive's central directory, and the count of
// entries with each method.
std::uint64_t PackedSizeOf(const Bytes& Zip, std::map<int, int>& Methods) {
    std::size_t eocd = Zip.size() - 22;
    while (eocd > 0 && vesk::GetLE32(&Zip[eocd]) != 0x06054B50) {
        --eocd;
    }
    std::size_t p = vesk::GetLE32(&Zip[eocd + 16]);
    const std::size_t count = vesk::GetLE16(&Zip[eocd + 10]);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        ++Methods[vesk::GetLE16(&Zip[p + 10])];
        total += vesk::GetLE32(&Zip[p + 20]);
        p += 46 + vesk::GetLE16(&Zip[p + 28]) + vesk::GetLE16(&Zip[p + 30]) + vesk::GetLE16(&Zip[p + 32]);
    }
    return total;
}

void CompareWith7Zip() {
    fs::path dir = fs::temp_directory_path() / "vesk-codec-bench-";
    dir += std::to_string(getpid());
    fs::create_directories(dir / "files");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < Corpus().size(); ++i) {
        std::string name = "f";
        name += std::to_string(i);
        std::ofstream(dir / "files" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(Corpus()[i].Data.data()),
                   static_cast<std::streamsize>(Corpus()[i].Data.size()));
        names.push_back(name);
    }
    const double mb = static_cast<double>(CorpusBytes()) / 1e6;
    std::printf(
        "\nSide by side with 7-Zip (one run each, %zu files, %.1f MB, 7z -mmt=1 at its default level)\n",
        Corpus().size(), mb);
    std::printf("%-9s %12s %12s %8s | %9s %9s %6s | %9s %9s %6s\n", "method", "ours bytes", "7z bytes",
                "size", "ours c s", "7z c s", "time", "ours d s", "7z t s", "time");
    // The last row gives 7-Zip the model our PPMd packer always uses (order 10, 64 MiB).
    const std::vector<std::tuple<int, std::string, std::vector<std::string>>> rows = {
        {8, "Deflate", {}},
        {12, "BZip2", {}},
        {14, "LZMA", {}},
        {98, "PPMd", {}},
        {98, "PPMd", {"-mo=10", "-mmem=64m"}}};
    for (const auto& [method, name, extra] : rows) {
        std::uint64_t ours = 0;
        auto t0 = std::chrono::steady_clock::now();
        std::vector<Bytes> packed;
        for (const auto& f : Corpus()) {
            packed.push_back(Pack(method, f.Data));
            // Counted as stored when packing does not shrink, as the engine's
            // StoreIfLarger and 7-Zip both do.
            ours += std::min(packed.back().size(), f.Data.size());
        }
        const double oursC = Seconds(std::chrono::steady_clock::now() - t0);
        t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < packed.size(); ++i) {
            Unpack(method, packed[i], Corpus()[i].Data.size());
        }
        const double oursD = Seconds(std::chrono::steady_clock::now() - t0);

        const std::string label = extra.empty() ? name : name + " o10";
        const std::string zip =
            (dir / (std::to_string(method) + (extra.empty() ? "" : "-o10") + ".zip")).string();
        std::vector<std::string> argv = {"7z", "a", "-tzip", "-mmt=1", "-mm=" + name, zip};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), names.begin(), names.end());
        t0 = std::chrono::steady_clock::now();
        const bool okA = Run(argv, (dir / "files").string());
        const double sevenC = Seconds(std::chrono::steady_clock::now() - t0);
        t0 = std::chrono::steady_clock::now();
        const bool okT = Run({"7z", "t", "-mmt=1", zip}, dir.string());
        const double sevenT = Seconds(std::chrono::steady_clock::now() - t0);
        if (!okA || !okT) {
            std::printf("%-8s 7z failed\n", label.c_str());
            continue;
        }
        std::map<int, int> methods;
        const std::uint64_t seven = PackedSizeOf(ReadFile(zip), methods);
        std::printf(
            "%-9s %12llu %12llu %7.3fx | %9.2f %9.2f %5.2fx | %9.2f %9.2f %5.2fx   (7z stored %d of %zu)\n",
            label.c_str(), static_cast<unsigned long long>(ours), static_cast<unsigned long long>(seven),
            static_cast<double>(ours) / static_cast<double>(seven), oursC, sevenC, oursC / sevenC, oursD,
            sevenT, oursD / sevenT, methods[0], Corpus().size());
    }
    std::printf(
        "size: ours / 7z, a file that does not shrink counted as stored on both sides;\n"
        "time: ours / 7z, 7z timed as a whole process (start, reading files, writing the archive).\n");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace

int main(int argc, char** argv) {
    vesk::IgnoreFileSizeLimitSignal();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::printf("Corpus: %zu files, %zu bytes\n", Corpus().size(), CorpusBytes());
    benchmark::RunSpecifiedBenchmarks();
    if (std::getenv("VESK_BENCH_SKIP_7Z") == nullptr) {
        CompareWith7Zip();
    }
    benchmark::Shutdown();
    return 0;
}
