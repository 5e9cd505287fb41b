#include "VkJpegReader.h"

#include "CodecBuffer.h"
#include "JPegEncode.h"
#include "VkJpegShim.h"

#include <climits>
#include <cstddef>

// libjpeg takes its large blocks (a picture's whole coefficient arrays, which it zeroes
// first) from these two functions of its replaceable system memory layer, called through
// the dynamic linker, so that defining them here replaces its own. On huge pages, first
// touching the arrays costs a small part of what it does on small ones. They must not
// raise: null makes libjpeg fail with its out-of-memory error.
extern "C" void* jpeg_get_large(void* /*cinfo*/, std::size_t Bytes) {
    return vesk::LargeBlockTryAlloc(Bytes);
}

extern "C" void jpeg_free_large(void* /*cinfo*/, void* Object, std::size_t Bytes) {
    vesk::LargeBlockFree(Object, Bytes);
}

namespace vesk {

TJpegCoefficientReader::TJpegCoefficientReader(TStream& Stream, std::uint64_t MaxMemory) : FStream(Stream) {
    FReader = vkjs_create();
    if (FReader == nullptr) {
        throw EOutOfMemory(codec_msg::OutOfMemory);
    }
    const long limit =
        MaxMemory > static_cast<std::uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(MaxMemory);
    if (vkjs_open(FReader, ReadCallback, this, limit) != 0) {
        Fail();
    }
}

TJpegCoefficientReader::~TJpegCoefficientReader() {
    vkjs_destroy(FReader);
}

int TJpegCoefficientReader::ReadCallback(void* Arg, unsigned char* Buffer, int Size) {
    auto* self = static_cast<TJpegCoefficientReader*>(Arg);
    // Nothing may be thrown through libjpeg: the error is kept and raised once the shim
    // has returned.
    try {
        const std::int64_t n = self->FStream.Read(Buffer, Size);
        return n > 0 ? static_cast<int>(n) : 0;
    } catch (...) {
        self->FStreamError = std::current_exception();
        return -1;
    }
}

void TJpegCoefficientReader::Fail() {
    if (FStreamError) {
        std::rethrow_exception(FStreamError);
    }
    throw EJpegReaderError(vkjs_message(FReader));
}

void TJpegCoefficientReader::ReadHeader() {
    if (vkjs_read_header(FReader) != 0) {
        Fail();
    }
}

void TJpegCoefficientReader::ReadCoefficients() {
    if (vkjs_read_coefficients(FReader) != 0) {
        Fail();
    }
}

void TJpegCoefficientReader::Finish() {
    if (vkjs_finish(FReader) != 0) {
        Fail();
    }
}

std::int64_t TJpegCoefficientReader::SosOffset() const {
    return vkjs_sos_offset(FReader);
}

std::int64_t TJpegCoefficientReader::EoiOffset() const {
    return vkjs_eoi_offset(FReader);
}

TJpegCoefficientReader::TInfo TJpegCoefficientReader::Info() const {
    vkjs_info i;
    vkjs_get_info(FReader, &i);
    TInfo r;
    r.Width = i.width;
    r.Height = i.height;
    r.Precision = i.precision;
    r.Components = i.components;
    r.Progressive = i.progressive != 0;
    r.Arithmetic = i.arithmetic != 0;
    r.CompsInScan = i.comps_in_scan;
    r.ScanInFrameOrder = i.scan_in_frame_order != 0;
    r.RestartInterval = i.restart_interval;
    r.ScansRead = i.scans_read;
    return r;
}

TJpegCoefficientReader::TComponent TJpegCoefficientReader::Component(std::int32_t Index) const {
    vkjs_component c;
    if (vkjs_get_component(FReader, Index, &c) != 0) {
        throw EJpegReaderError("No such JPEG component");
    }
    TComponent r;
    r.H = c.h;
    r.V = c.v;
    r.WidthInBlocks = c.width_in_blocks;
    r.HeightInBlocks = c.height_in_blocks;
    // The arrays hold whole sampling factors of blocks.
    const auto roundUp = [](std::int32_t n, std::int32_t m) { return m > 0 ? (n + m - 1) / m * m : n; };
    r.ArrayWidth = roundUp(c.width_in_blocks, c.h);
    r.ArrayHeight = roundUp(c.height_in_blocks, c.v);
    for (int i = 0; i < 64; ++i) {
        r.Quant[i] = c.quant[i];
    }
    return r;
}

std::vector<const std::int16_t*> TJpegCoefficientReader::BlockRows(std::int32_t Index) {
    const TComponent c = Component(Index);
    std::vector<const short*> rows(static_cast<std::size_t>(c.ArrayHeight));
    if (vkjs_block_rows(FReader, Index, rows.data(), c.ArrayHeight) != 0) {
        Fail();
    }
    static_assert(sizeof(short) == sizeof(std::int16_t));
    return std::vector<const std::int16_t*>(rows.begin(), rows.end());
}

} // namespace vesk
