// Deflate64 encoder and decoder side by side with zlib's deflate and inflate (raw, same
// levels) on a corpus made from files of this machine: text, programs, already
// compressed data, and all three together. Counters: bytes_per_second of input (encode)
// or output (decode), ratio = compressed / original.
#include "deflate64/Deflate64.h"
#include "rtl/StopSignals.h"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Appends at most the room left under Limit, clamped at zero, so To never grows past Limit. For
// example, with Limit 1 MiB, To holding 900 KiB and a 300 KiB file, only the file's first 124 KiB
// are appended. A file that cannot be opened adds nothing.
void AppendFile(Bytes& To, const fs::path& Path, std::size_t Limit) {
    std::ifstream f(Path, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    b.resize(std::min(b.size(), Limit - std::min(Limit, To.size())));
    To.insert(To.end(), b.begin(), b.end());
}

// Files of one kind from a folder, sorted by name, up to Limit bytes.
Bytes Collect(const std::string& Folder, const std::string& Ext, std::size_t Limit) {
    Bytes out;
    std::error_code ec;
    std::vector<fs::path> files;
    // The error_code overloads make a missing folder, or a failure while walking it, end the loop
    // rather than throw, so that part of the corpus comes out shorter or empty.
    for (auto it = fs::recursive_directory_iterator(Folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && (Ext.empty() || it->path().extension() == Ext)) {
            files.push_back(it->path());
        }
    }
    // Sorting by path gives the same bytes in the same order on every run, whatever order the
    // directory walk returned.
    std::sort(files.begin(), files.end());
    for (const auto& p : files) {
        // Stops once the limit is reached. The last file appended may already have been cut short
        // by AppendFile.
        if (out.size() >= Limit) {
            break;
        }
        AppendFile(out, p, Limit);
    }
    return out;
}

const std::map<std::string, Bytes>& Corpus() {
    // Built once, on the first call from any benchmark, and shared by all of them afterwards. Text
    // is up to 1 MiB of licences followed by up to 3 MiB of headers. Binary is the three programs,
    // 4 MiB in total at most. Compressed is up to 2 MiB of .gz files.
    static const std::map<std::string, Bytes> corpus = [] {
        std::map<std::string, Bytes> c;
        Bytes text = Collect("/usr/share/common-licenses", "", 1 << 20);
        Bytes headers = Collect("/usr/include", ".h", 3 << 20);
        text.insert(text.end(), headers.begin(), headers.end());
        Bytes bin;
        for (const char* p : {"/usr/bin/bash", "/usr/bin/cmake", "/usr/bin/gdb"}) {
            AppendFile(bin, p, 4 << 20);
        }
        Bytes gz = Collect("/usr/share/doc", ".gz", 2 << 20);
        // Mixed is copied from the three parts here, before the moves below empty them.
        Bytes mixed = text;
        mixed.insert(mixed.end(), bin.begin(), bin.end());
        mixed.insert(mixed.end(), gz.begin(), gz.end());
        c["text"] = std::move(text);
        c["binary"] = std::move(bin);
        c["compressed"] = std::move(gz);
        c["mixed"] = std::move(mixed);
        return c;
    }();
    return corpus;
}

Bytes D64Encode(const Bytes& In, int Level) {
    // A new encoder is made on every call, so each timed iteration includes its setup.
    vesk::TDeflate64Encoder enc(Level);
    Bytes out;
    enc.Compress(In.data(), In.size(), true, out);
    return out;
}

Bytes ZlibEncode(const Bytes& In, int Level) {
    z_stream s{};
    // Window bits of -15 select a raw deflate stream with a 32 KiB window and no zlib header or
    // checksum. Memory level 8 is zlib's default.
    deflateInit2(&s, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the worst case for these settings, so the single Z_FINISH call can always
    // complete. A result other than Z_STREAM_END throws.
    Bytes out(deflateBound(&s, In.size()));
    s.next_in = const_cast<Bytef*>(In.data());
    s.avail_in = static_cast<uInt>(In.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    // Shrinks the worst-case buffer to the bytes actually written, so ratio reflects the real
    // stream.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Out must already have the exact decoded size. With Z_FINISH, inflate fails if it runs out of
// room, and that failure throws.
void ZlibDecode(const Bytes& In, Bytes& Out) {
    z_stream s{};
    inflateInit2(&s, -15);
    s.next_in = const_cast<Bytef*>(In.data());
    s.avail_in = static_cast<uInt>(In.size());
    s.next_out = Out.data();
    s.avail_out = static_cast<uInt>(Out.size());
    if (inflate(&s, Z_FINISH) != Z_STREAM_END) {
        throw std::runtime_error("inflate failed");
    }
    inflateEnd(&s);
}

void Encode(benchmark::State& State, const std::string& Kind, bool Ours, int Level) {
    const Bytes& in = Corpus().at(Kind);
    // Keeps the size from the last iteration for the ratio counter.
    std::size_t size = 0;
    for (auto _ : State) {
        Bytes out = Ours ? D64Encode(in, Level) : ZlibEncode(in, Level);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts original input bytes per iteration, the same measure for both codecs.
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * in.size()));
    State.counters["ratio"] = static_cast<double>(size) / static_cast<double>(in.size());
}

void Decode(benchmark::State& State, const std::string& Kind, bool Ours, int Level) {
    const Bytes& in = Corpus().at(Kind);
    // Packed once, outside the timed loop, so only decoding is timed. Both codecs decode their own
    // level-6 output.
    const Bytes packed = Ours ? D64Encode(in, Level) : ZlibEncode(in, Level);
    vesk::TDeflate64Decoder dec;
    Bytes out;
    out.reserve(in.size());
    for (auto _ : State) {
        if (Ours) {
            out.clear();
            // One decoder object serves every iteration, so it is reset before each pass.
            dec.Reset();
            dec.Decompress(packed.data(), packed.size(), true, out, in.size());
        } else {
            // zlib's path writes into a buffer of the exact original size, as ZlibDecode requires.
            out.resize(in.size());
            ZlibDecode(packed, out);
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Only the last iteration's output is checked. A mismatch turns the row into an error instead
    // of a timing.
    if (out != in) {
        State.SkipWithError("decoded data differs");
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * in.size()));
    State.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(in.size());
}

extern "C" char** environ;

// Little-endian read. p[3] is widened to unsigned before the shift by 24, which would otherwise
// shift into the sign bit of int. Bytes 50 4B 05 06 give 0x06054B50.
std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The corpus packed by 7z's own Deflate64 encoder (default level), when 7z is installed:
// the decoder's figures on a peer's streams. Empty when 7z is missing or fails.
Bytes SevenZipEncode(const std::string& Kind) {
    const Bytes& in = Corpus().at(Kind);
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char dir[] = "/tmp/vesk-d64bench-XXXXXX";
    if (!fs::exists("/usr/bin/7z") || mkdtemp(dir) == nullptr) {
        return {};
    }
    const std::string file = std::string(dir) + "/data", zip = std::string(dir) + "/data.zip";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
    const char* argv[] = {"/usr/bin/7z", "a",         "-tzip",      "-mm=Deflate64",
                          "-bd",         zip.c_str(), file.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // 7z's standard output is sent to /dev/null; its standard error is left alone.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Stays -1 when the spawn fails, so the check below returns empty.
    int status = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ) == 0) {
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&fa);
    Bytes z;
    {
        std::ifstream f(zip, std::ios::binary);
        z.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    fs::remove_all(dir);
    // One entry: sizes from the central directory, data after the local header.
    if (status != 0 || z.size() < 22 + 46 + 30) {
        return {};
    }
    // The end record is read from the last 22 bytes, which assumes the archive has no comment.
    const std::uint8_t* eocd = z.data() + z.size() - 22;
    // Offset 16 of the end record holds where the central directory starts.
    const std::uint32_t cd = Le32(eocd + 16);
    // Offset 10 of the central header is the compression method, and 9 is Deflate64. Any other
    // method is rejected.
    if (Le32(eocd) != 0x06054B50 || cd + 46 > z.size() || (z[cd + 10] | (z[cd + 11] << 8)) != 9) {
        return {};
    }
    // Offset 20 of the central header is the compressed size.
    const std::uint32_t packed = Le32(&z[cd + 20]);
    // The one local header starts at offset 0. Data follows its 30 fixed bytes plus the name
    // length (offset 26) and extra length (offset 28). For example, name "data" with no extra
    // field puts the data at 34.
    const std::size_t data = 30 + (z[26] | (z[27] << 8)) + (z[28] | (z[29] << 8));
    if (data + packed > z.size()) {
        return {};
    }
    return Bytes(z.begin() + static_cast<std::ptrdiff_t>(data),
                 z.begin() + static_cast<std::ptrdiff_t>(data + packed));
}

void Decode7z(benchmark::State& State, const std::string& Kind) {
    const Bytes& in = Corpus().at(Kind);
    const Bytes packed = SevenZipEncode(Kind);
    // Empty means 7z is absent or the archive could not be parsed. The row is marked as an error
    // rather than timing nothing.
    if (packed.empty()) {
        State.SkipWithError("7z not available");
        return;
    }
    vesk::TDeflate64Decoder dec;
    Bytes out;
    out.reserve(in.size());
    for (auto _ : State) {
        out.clear();
        dec.Reset();
        dec.Decompress(packed.data(), packed.size(), true, out, in.size());
        benchmark::DoNotOptimize(out.data());
    }
    if (out != in) {
        State.SkipWithError("decoded data differs");
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * in.size()));
    State.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(in.size());
}

void Register() {
    // Each of the four kinds gets encode rows for levels 1, 6 and 9 for both codecs, plus three
    // decode rows: nine rows per kind, 36 in all.
    for (const char* kind : {"text", "binary", "compressed", "mixed"}) {
        for (int level : {1, 6, 9}) {
            benchmark::RegisterBenchmark(
                ("encode/deflate64/" + std::string(kind) + "/" + std::to_string(level)).c_str(), Encode, kind,
                true, level)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                ("encode/zlib/" + std::string(kind) + "/" + std::to_string(level)).c_str(), Encode, kind,
                false, level)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("decode/deflate64/" + std::string(kind)).c_str(), Decode, kind, true, 6)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/zlib/" + std::string(kind)).c_str(), Decode, kind, false, 6)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/deflate64-from-7z/" + std::string(kind)).c_str(), Decode7z,
                                     kind)
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv) {
    vesk::IgnoreFileSizeLimitSignal();
    // Registering does not touch Corpus, so the corpus is only read when the first benchmark
    // selected by the filter runs.
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
