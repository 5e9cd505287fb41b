// Packs JPEG files into raw method-96 streams, the seeds of vesk_fuzz_jpeg:
//   vesk_jpeg_seed_packer OUT_DIR FILE.jpg...
// writes OUT_DIR/NAME.zipx for each file the method takes and skips the others.
#include "JPEGCompress.h"
#include "rtl/Classes.h"
#include "rtl/StopSignals.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

void Append(const std::uint8_t* Buffer, std::int32_t Count, void* Owner) {
    auto& out = *static_cast<std::vector<std::uint8_t>*>(Owner);
    out.insert(out.end(), Buffer, Buffer + Count);
}

} // namespace

int main(int argc, char** argv) {
    // Past a file-size limit a seed fails to be written instead of being left cut.
    vesk::IgnoreFileSizeLimitSignal();
    if (argc < 3) {
        std::fprintf(stderr, "usage: vesk_jpeg_seed_packer OUT_DIR FILE.jpg...\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path file = argv[i];
        std::ifstream in(file, std::ios::binary);
        vesk::TMemoryStream source;
        source.Bytes().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::vector<std::uint8_t> stream;
        try {
            vesk::ZipxJpegCompress(source, Append, nullptr, &stream);
        } catch (const vesk::Exception&) {
            continue; // a kind of JPEG the method refuses
        }
        std::ofstream out(dir / (file.stem().string() + ".zipx"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
    return 0;
}
