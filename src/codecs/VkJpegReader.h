// The JPEG coefficient reader of the Zipx JPEG compressor: libjpeg read down to the
// quantised DCT coefficients (never to pixels), over a stream, with the offsets of the
// first SOS marker and of the EOI marker. Every libjpeg error and every warning ends the
// read with EJpegReaderError carrying the library's message; errors of the stream pass
// through as they are. libjpeg itself runs behind a C shim (VkJpegShim), so that its
// error jumps never cross C++ frames.
#pragma once

#include "rtl/Classes.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

struct vkjs_reader;

namespace vesk {

class EJpegReaderError : public Exception {
public:
    using Exception::Exception;
};

class TJpegCoefficientReader {
public:
    struct TComponent {
        std::int32_t H = 1, V = 1;
        std::int32_t WidthInBlocks = 0, HeightInBlocks = 0;
        // Blocks the coefficient arrays hold (rounded up to whole sampling factors).
        std::int32_t ArrayWidth = 0, ArrayHeight = 0;
        std::uint16_t Quant[64] = {}; // natural order
    };
    struct TInfo {
        std::int32_t Width = 0, Height = 0, Precision = 0, Components = 0;
        bool Progressive = false, Arithmetic = false;
        std::int32_t CompsInScan = 0;
        bool ScanInFrameOrder = false;
        std::int32_t RestartInterval = 0;
        std::int32_t ScansRead = 0;
    };

    // Reads from Stream's current position, which counts as offset 0. MaxMemory bounds
    // the coefficient arrays (0: no bound).
    TJpegCoefficientReader(TStream& Stream, std::uint64_t MaxMemory);
    ~TJpegCoefficientReader();
    TJpegCoefficientReader(const TJpegCoefficientReader&) = delete;
    TJpegCoefficientReader& operator=(const TJpegCoefficientReader&) = delete;

    void ReadHeader();
    void ReadCoefficients();
    void Finish();

    std::int64_t SosOffset() const;
    std::int64_t EoiOffset() const;
    TInfo Info() const;
    TComponent Component(std::int32_t Index) const;
    // The block rows of a component after ReadCoefficients: each a run of blocks of 64
    // coefficients in natural order, ArrayWidth blocks long.
    std::vector<const std::int16_t*> BlockRows(std::int32_t Index);

private:
    static int ReadCallback(void* Arg, unsigned char* Buffer, int Size);
    [[noreturn]] void Fail();

    TStream& FStream;
    vkjs_reader* FReader = nullptr;
    std::exception_ptr FStreamError;
};

} // namespace vesk
