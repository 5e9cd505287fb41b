// DCL implode and explode on text and programs of this machine, and WavPack packing and
// unpacking of WAVE files made with sox (speech-like mono, music in 16 and 24 bits)
// next to the wavpack program at its default settings. Counters: bytes_per_second of the
// original data, ratio = packed / original. The wavpack rows include starting the
// program, which is small beside seconds of audio.
#include "VkWavpackImpl.h"
#include "dcl/DclLib.h"
#include "rtl/Classes.h"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern "C" char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes ReadFile(const fs::path& Path, std::size_t Limit = SIZE_MAX) {
    std::ifstream f(Path, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    b.resize(std::min(b.size(), Limit));
    return b;
}

bool Run(std::vector<std::string> Args) {
    std::vector<char*> argv;
    for (auto& a : Args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&fa);
    return status == 0;
}

// A private folder for the WAVE files, removed at exit.
const fs::path& WorkDir() {
    static const struct TDir {
        fs::path Path;
        TDir() {
            char dir[] = "/tmp/vesk-dclwvbench-XXXXXX";
            Path = mkdtemp(dir) != nullptr ? fs::path(dir) : fs::path();
        }
        ~TDir() {
            std::error_code ec;
            fs::remove_all(Path, ec);
        }
    } dir;
    return dir.Path;
}

// --- DCL ------------------------------------------------------------------------------------

const std::map<std::string, Bytes>& DclCorpus() {
    static const std::map<std::string, Bytes> corpus = [] {
        std::map<std::string, Bytes> c;
        Bytes text;
        for (const auto& e : fs::directory_iterator("/usr/share/common-licenses")) {
            const Bytes b = ReadFile(e.path());
            text.insert(text.end(), b.begin(), b.end());
        }
        for (const char* h :
             {"/usr/include/wavpack/wavpack.h", "/usr/include/zlib.h", "/usr/include/stdio.h"}) {
            const Bytes b = ReadFile(h);
            text.insert(text.end(), b.begin(), b.end());
        }
        c["text"] = text;
        c["binary"] = ReadFile("/usr/bin/cmake", 4 << 20);
        return c;
    }();
    return corpus;
}

struct TIo {
    const Bytes* In = nullptr;
    std::size_t Pos = 0;
    Bytes Out;
};

std::uint32_t IoRead(std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto& io = *static_cast<TIo*>(Param);
    const std::size_t n = std::min<std::size_t>(Size, io.In->size() - io.Pos);
    std::copy_n(io.In->data() + io.Pos, n, Buffer);
    io.Pos += n;
    return static_cast<std::uint32_t>(n);
}

void IoWrite(const std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto& io = *static_cast<TIo*>(Param);
    io.Out.insert(io.Out.end(), Buffer, Buffer + Size);
}

Bytes Implode(const Bytes& In) {
    TIo io;
    io.In = &In;
    io.Out.reserve(In.size());
    vesk::DclImplode(IoRead, IoWrite, nullptr, &io, vesk::DclBinary, 4096);
    return io.Out;
}

void DclImplodeBench(benchmark::State& State, const std::string& Kind) {
    const Bytes& in = DclCorpus().at(Kind);
    std::size_t size = 0;
    for (auto _ : State) {
        const Bytes out = Implode(in);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * in.size()));
    State.counters["ratio"] = static_cast<double>(size) / static_cast<double>(in.size());
}

void DclExplodeBench(benchmark::State& State, const std::string& Kind) {
    const Bytes& in = DclCorpus().at(Kind);
    const Bytes packed = Implode(in);
    TIo io;
    for (auto _ : State) {
        io = TIo{};
        io.In = &packed;
        io.Out.reserve(in.size());
        vesk::DclExplode(IoRead, IoWrite, nullptr, &io);
        benchmark::DoNotOptimize(io.Out.data());
    }
    if (io.Out != in) {
        State.SkipWithError("exploded data differs");
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * in.size()));
    State.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(in.size());
}

// --- WavPack ------------------------------------------------------------------------------

// sox's arguments for each WAVE file: 20 seconds each.
const std::map<std::string, std::vector<std::string>>& WaveRecipes() {
    static const std::map<std::string, std::vector<std::string>> recipes = {
        // Band-limited noise in syllable-like bursts with pauses, 16 kHz mono.
        {"speech", {"-r",  "16000", "-c",      "1", "-b", "16",      "synth", "20", "brownnoise", "band",
                    "800", "600",   "tremolo", "4", "95", "tremolo", "0.7",   "80", "gain",       "-3"}},
        // Plucked guitar chords, CD quality.
        {"music16", {"-r",    "44100",  "-c",  "2",    "-b",  "16", "synth", "20",    "pl", "G2",
                     "pl",    "B2",     "pl",  "D3",   "pl",  "G3", "pl",    "D4",    "pl", "G4",
                     "delay", "0",      ".05", ".1",   ".15", ".2", ".25",   "remix", "-",  "channels",
                     "2",     "reverb", "30",  "fade", "0",   "20", ".1",    "norm",  "-1"}},
        {"music24", {"-r",    "48000",  "-c",  "2",    "-b",  "24",  "synth", "20",    "pl", "E2",
                     "pl",    "A2",     "pl",  "D3",   "pl",  "G3",  "pl",    "B3",    "pl", "E4",
                     "delay", "0",      ".04", ".08",  ".12", ".16", ".2",    "remix", "-",  "channels",
                     "2",     "reverb", "50",  "fade", "0",   "20",  ".1",    "norm",  "-1"}},
    };
    return recipes;
}

const fs::path& WaveFile(const std::string& Name) {
    static std::map<std::string, fs::path> made;
    auto it = made.find(Name);
    if (it == made.end()) {
        const fs::path file = WorkDir() / (Name + ".wav");
        std::vector<std::string> args = {"/usr/bin/sox", "-n"};
        const auto& recipe = WaveRecipes().at(Name);
        // The format options come before the output file, the effects after it.
        const auto synth = std::find(recipe.begin(), recipe.end(), "synth");
        args.insert(args.end(), recipe.begin(), synth);
        args.push_back(file.string());
        args.insert(args.end(), synth, recipe.end());
        Run(args);
        it = made.emplace(Name, file).first;
    }
    return it->second;
}

Bytes PackWave(const Bytes& Wave) {
    vesk::TMemoryStream src;
    src.Bytes() = Wave;
    Bytes out;
    vesk::WavpackPackWave(
        src, nullptr, nullptr,
        [&](const std::uint8_t* Data, std::int32_t Count, bool) {
            out.insert(out.end(), Data, Data + Count);
            return true;
        },
        nullptr);
    return out;
}

void WavpackPackBench(benchmark::State& State, const std::string& Name) {
    const Bytes wave = ReadFile(WaveFile(Name));
    if (wave.empty()) {
        State.SkipWithError("sox did not make the file");
        return;
    }
    std::size_t size = 0;
    for (auto _ : State) {
        const Bytes out = PackWave(wave);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * wave.size()));
    State.counters["ratio"] = static_cast<double>(size) / static_cast<double>(wave.size());
}

void WavpackUnpackBench(benchmark::State& State, const std::string& Name) {
    const Bytes wave = ReadFile(WaveFile(Name));
    const Bytes packed = PackWave(wave);
    vesk::TMemoryStream src;
    src.Bytes() = packed;
    Bytes out;
    for (auto _ : State) {
        out.clear();
        src.SetPosition(0);
        vesk::TWavpackReaderContext context;
        vesk::WavpackReaderContextInit(context, &src, static_cast<std::int64_t>(packed.size()));
        vesk::WavpackUnpackWave(
            context,
            [&](const std::uint8_t* Data, std::int32_t Count) {
                out.insert(out.end(), Data, Data + Count);
                return true;
            },
            nullptr);
    }
    if (out != wave) {
        State.SkipWithError("unpacked data differs");
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * wave.size()));
    State.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(wave.size());
}

// The wavpack program at its default settings, and with -h, the mode our packer uses.
void WavpackProgramBench(benchmark::State& State, const std::string& Name, bool High) {
    const fs::path& in = WaveFile(Name);
    const fs::path out = WorkDir() / (Name + (High ? "-h.wv" : ".wv"));
    std::vector<std::string> args = {"/usr/bin/wavpack", "-q", "-y"};
    if (High) {
        args.push_back("-h");
    }
    args.insert(args.end(), {in.string(), "-o", out.string()});
    for (auto _ : State) {
        if (!Run(args)) {
            State.SkipWithError("wavpack failed");
            return;
        }
    }
    const auto size = fs::file_size(in);
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * size));
    State.counters["ratio"] = static_cast<double>(fs::file_size(out)) / static_cast<double>(size);
}

const bool Registered = [] {
    for (const std::string kind : {"text", "binary"}) {
        benchmark::RegisterBenchmark(("DclImplode/" + kind).c_str(), DclImplodeBench, kind)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("DclExplode/" + kind).c_str(), DclExplodeBench, kind)
            ->Unit(benchmark::kMillisecond);
    }
    for (const std::string name : {"speech", "music16", "music24"}) {
        benchmark::RegisterBenchmark(("WavpackPack/ours/" + name).c_str(), WavpackPackBench, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("WavpackPack/wavpack/" + name).c_str(), WavpackProgramBench, name,
                                     false)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("WavpackPack/wavpack-h/" + name).c_str(), WavpackProgramBench, name,
                                     true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("WavpackUnpack/ours/" + name).c_str(), WavpackUnpackBench, name)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
