// The Zipx JPEG codec (method 96) inside one process: compressing (the coefficient
// reader, the model and coder, the check of the rebuilt scan, the LZMA bundles) and
// decoding (back to the JPEG file) over a folder of photographs, without the engine's
// file handling around them. Whole-process timings on a shared machine vary by a tenth
// from run to run; the minimum over repetitions here resolves changes of a few percent:
//
//     VESK_JPEG_CORPUS=DIR vesk_jpeg_bench --benchmark_repetitions=5
//
// DIR is searched recursively for .jpg and .jpeg files (bench/compare_jpeg.py fetches a
// corpus of photographs). Counters: bytes_per_second of JPEG file, ratio = stream /
// file. Quote the time of the _min row (its bytes_per_second is the lowest of the
// repetitions, not the one of that time). Files the method refuses are left out and
// named on stderr.
#include "JPEGCompress.h"
#include "JPEGDecLib.h"
#include "rtl/Classes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

struct TPhoto {
    std::string Name;
    std::unique_ptr<vesk::TMemoryStream> File;
    Bytes Stream;
};

void Append(const std::uint8_t* Buffer, std::int32_t Count, void* Owner) {
    auto& out = *static_cast<Bytes*>(Owner);
    out.insert(out.end(), Buffer, Buffer + Count);
}

// The photographs of the corpus folder that the method takes, each with its stream.
const std::vector<TPhoto>& Corpus() {
    static const std::vector<TPhoto> photos = [] {
        std::vector<TPhoto> out;
        const char* dir = std::getenv("VESK_JPEG_CORPUS");
        if (dir == nullptr) {
            return out;
        }
        std::vector<fs::path> names;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
            std::string ext = e.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            if (e.is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) {
                names.push_back(e.path());
            }
        }
        std::sort(names.begin(), names.end());
        for (const fs::path& name : names) {
            TPhoto p{name.string(), std::make_unique<vesk::TMemoryStream>(), {}};
            p.File->LoadFromFile(p.Name);
            try {
                vesk::ZipxJpegCompress(*p.File, Append, nullptr, &p.Stream);
            } catch (const vesk::Exception&) {
                std::fprintf(stderr, "left out (refused): %s\n", p.Name.c_str());
                continue;
            }
            out.push_back(std::move(p));
        }
        return out;
    }();
    return photos;
}

double Min(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

std::int64_t CorpusBytes() {
    std::int64_t n = 0;
    for (const TPhoto& p : Corpus()) {
        n += p.File->Size();
    }
    return n;
}

void BM_ZipxJpegCompress(benchmark::State& State) {
    if (Corpus().empty()) {
        State.SkipWithError("set VESK_JPEG_CORPUS to a folder of JPEG photographs");
        return;
    }
    std::int64_t streamBytes = 0;
    for (auto _ : State) {
        streamBytes = 0;
        for (const TPhoto& p : Corpus()) {
            Bytes out;
            out.reserve(p.Stream.size());
            p.File->SetPosition(0);
            vesk::ZipxJpegCompress(*p.File, Append, nullptr, &out);
            if (out != p.Stream) {
                State.SkipWithError(("a second compression gave other bytes: " + p.Name).c_str());
                return;
            }
            streamBytes += static_cast<std::int64_t>(out.size());
        }
    }
    State.SetBytesProcessed(State.iterations() * CorpusBytes());
    State.counters["ratio"] = static_cast<double>(streamBytes) / static_cast<double>(CorpusBytes());
}
BENCHMARK(BM_ZipxJpegCompress)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_ZipxJpegDecode(benchmark::State& State) {
    if (Corpus().empty()) {
        State.SkipWithError("set VESK_JPEG_CORPUS to a folder of JPEG photographs");
        return;
    }
    for (auto _ : State) {
        for (const TPhoto& p : Corpus()) {
            const std::uint8_t* expected = p.File->Memory();
            std::size_t at = 0;
            const int rc = vesk::ZipxJpegDecodeBuffer(
                p.Stream.data(), p.Stream.size(), [&](const std::uint8_t* Data, std::size_t Length) {
                    const bool same = Length <= static_cast<std::size_t>(p.File->Size()) - at &&
                                      std::equal(Data, Data + Length, expected + at);
                    at += Length;
                    return same;
                });
            if (rc != vesk::zjOk || at != static_cast<std::size_t>(p.File->Size())) {
                State.SkipWithError(("the stream did not decode to the file: " + p.Name).c_str());
                return;
            }
        }
    }
    State.SetBytesProcessed(State.iterations() * CorpusBytes());
}
BENCHMARK(BM_ZipxJpegDecode)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

} // namespace

BENCHMARK_MAIN();
