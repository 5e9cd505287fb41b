// The Zipx JPEG compressor (ZIP method 96): whether a JPEG file suits the method, and
// the turning of one JPEG file into the method-96 stream (JPEGDecLib.h reads it). The
// file is read down to its quantised DCT coefficients, never to pixels; the bytes
// before the scan and from the EOI on are stored as LZMA-packed bundles and the
// coefficients are coded with the arithmetic coder under the coefficient model.
//
// Only files the stream gives back byte for byte are taken: baseline or extended
// sequential Huffman JPEGs of 8-bit samples with one scan over all (at most four)
// components, whose scan is exactly the one the decoder rebuilds from the coefficients
// (canonical coding with EOB and ZRL, padding and restart markers as the decoder writes
// them, nothing between the scan and EOI), with no zero quantiser and coefficients in
// the model's ranges. Every other file makes ZipxJpegCompress fail with
// "JPEG stream compression error" (or the reader's own error), so that the caller
// stores it with another method.
#pragma once

#include "rtl/Classes.h"

#include <cstdint>
#include <string>

namespace vesk {

struct TWinZipJPEGBlock;

// Appends Count bytes to the output; may raise (the exception passes to the caller of
// ZipxJpegCompress).
using TZipxJpegWriteProc = void (*)(const std::uint8_t* Buffer, std::int32_t Count, void* Owner);
// Progress of the current file in percent; setting Cancel stops the coding.
using TZipxJpegProgressProc = void (*)(std::int32_t Percent, void* Owner, std::uint8_t& Cancel);

class EZipxJpegCompressError : public Exception {
public:
    EZipxJpegCompressError();
};

// Opens the file for reading and runs the marker test.
bool ZipxJpegCanCompress(const std::string& FileName);
// The marker test: SOI first, a Huffman frame (SOF0 or SOF1), DHT, DQT and SOS before
// the scan, and an EOI (the last two bytes, or the first one in the last 16 MiB behind
// the SOS). The stream position is restored.
bool ZipxJpegCheckMarkers(TStream& Stream, std::int64_t& SosOffset, std::int64_t& EoiOffset);

// Writes the whole method-96 stream of the JPEG file in Source (seekable, holding
// exactly the file, at position 0) through WriteProc, or raises. ProgressProc may be
// null. After a cancel the stream written is incomplete.
void ZipxJpegCompress(TStream& Source, TZipxJpegWriteProc WriteProc, TZipxJpegProgressProc ProgressProc,
                      void* Owner);

void ZipxJpegWriteHeader(TZipxJpegWriteProc WriteProc, void* Owner);
void ZipxJpegWriteSizes(std::uint32_t U, std::uint64_t P, TZipxJpegWriteProc WriteProc, void* Owner);
// Packs the U bytes of one bundle (LZMA, or stored when packing does not pay).
void ZipxJpegPackBundle(const std::uint8_t* Data, std::uint32_t U, TZipxJpegWriteProc WriteProc, void* Owner);
// Bundle 1: the file from its first byte through the SOS segment; bundle 2: from the
// EOI to the end. Both restore (header) or reset to 0 (trailer) the Source position.
void ZipxJpegPackHeader(TStream& Source, TZipxJpegWriteProc WriteProc, void* Owner, std::int64_t SosOffset);
void ZipxJpegPackTrailer(TStream& Source, TZipxJpegWriteProc WriteProc, void* Owner, std::int64_t EoiOffset);
std::int32_t ZipxJpegLastNonZero(const TWinZipJPEGBlock& Block);
void ZipxJpegToZigZag(const std::uint16_t* Natural, std::uint16_t* ZigZag);

} // namespace vesk
