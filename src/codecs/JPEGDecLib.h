// The Zipx JPEG decoder (ZIP method 96): reads the stream of header, LZMA-packed bundles
// and arithmetic-coded coefficients and gives back the JPEG file it was made from, in
// pieces: the bytes of each bundle as they are, and after each bundle that ends with an
// SOS segment the Huffman-coded scan, rebuilt from the decoded coefficients.
//
// Calling order: ZipxJpegDecoderCreate; ZipxJpegReadStreamHeader; then repeatedly
// ZipxJpegReadBundle, output the bundle, stop when ZipxJpegDecoderFinished, and while
// ZipxJpegHasSlices: ZipxJpegDecodeSlice, then while ZipxJpegHasScanBytes: output
// ZipxJpegReadScanBytes. Every non-zero code ends the stream; the caller frees the
// decoder in every case (the unique_ptr does).
//
// Hostile data: every size and count taken from the stream is checked before it is
// used, and the memory a stream asks for (bundles, packed bundles, block rows) is
// checked against the decoder memory limit (CodecMemoryLimit) before it is allocated:
// past it, code 2 with the demand in MemoryAsked, for the caller to report.
#pragma once

#include "JPegEncode.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vesk {

// Result codes of the decoder operations.
enum : int {
    zjOk = 0,
    zjEndOfStream = 1, // the stream ended before the data was complete
    zjOutOfMemory = 2, // also: the stream asks for more memory than the limit allows
    zjBadHeader = 3,
    zjLzmaError = 4,
    zjMalformed = 5, // the JPEG segments of a bundle are malformed (a zero quantiser too)
};

// Delivers up to Count bytes of the stream into Buffer; 0 at the end. May raise; the
// exception passes to the caller of the decoder operation.
using TZipxJpegReadProc = std::int32_t (*)(void* Owner, void* ReadArg, std::uint8_t* Buffer,
                                           std::int32_t Count);

// Size of the decoder's input buffer.
constexpr std::int32_t ZipxJpegInputSize = 262144;

struct THuffCode {
    std::uint32_t Code;
    std::uint32_t Length; // 0: the table lacks the symbol
};

struct ZipxJpegDecoder {
    void* Owner = nullptr;
    TZipxJpegReadProc ReadProc = nullptr;
    void* ReadArg = nullptr;

    // The bundle just read.
    std::uint32_t BundleSize = 0;
    // Unzeroed: a packed bundle's room is written only as far as its data unpacks.
    std::vector<std::uint8_t, TUninitialisedAllocator<std::uint8_t>> BundleBytes;

    bool FirstBundle = true;
    bool Finished = false;
    std::int32_t SliceExp = 0;

    // Frame and scan from the JPEG segments.
    std::int32_t X = 0, Y = 0, Precision = 0, Ri = 0;
    std::int32_t Hmax = 1, Vmax = 1, MCUsPerRow = 0, MCURows = 0;
    std::int32_t Nf = 0;
    struct {
        std::int32_t Id, H, V, Tq;
    } Frame[4] = {};
    std::int32_t Ns = 0;
    struct {
        std::int32_t Comp, Td, Ta;
    } Scan[4] = {};
    std::uint16_t QTables[4][64] = {};
    THuffCode Huff[2][4][256] = {}; // class (0 DC, 1 AC), identifier, symbol

    // Slices.
    bool ScanActive = false;
    std::int32_t RowsPerSlice = 0, RowsThisSlice = 0, RowsDone = 0;
    std::unique_ptr<TJPEGRec> Model;

    // The AC magnitude sums of the last block row decoded, per scan component: the
    // activity of the blocks below them.
    std::vector<std::int32_t> AcSums[4];

    // Rebuilding the Huffman-coded scan.
    std::int32_t DcPred[4] = {};
    std::uint64_t BitBuffer = 0; // the last BitCount bits are pending, oldest first
    std::int32_t BitCount = 0;
    bool PendingZero = false, SlicePending = false, RstPending = false;
    std::int32_t RstIndex = 0, McuCount = 0;
    std::int32_t K = 0, Hc = 0, Vc = 0, Sc = 0, McuCol = 0, McuRow = 0;
    // Where the rebuild takes the blocks of the slice, per scan component: the first
    // block row of the slice, rows of MCUsPerRow x H blocks. The decoder points them at
    // its row buffers; the compressor at the blocks of one MCU row of the source file,
    // to check that the file's scan is the one the decoder rebuilds.
    const TWinZipJPEGBlock* RowBase[4] = {};
    const TWinZipJPEGBlock* Current = nullptr; // the block being written

    // Input: a buffer of ZipxJpegInputSize bytes, the window of it not yet taken, and
    // the bytes the stream has delivered so far. Kept per decoder, so that decoders
    // never share input.
    std::unique_ptr<std::uint8_t[]> Input;
    TBacByteSource Source;
    std::uint64_t Delivered = 0;
    std::uint64_t Held = 0; // bytes held for bundles and block rows, against the limit
    // What the stream asked the decoder to hold when that was past the limit (code 2);
    // 0 when code 2 came from an allocation that failed.
    std::uint64_t MemoryAsked = 0;
};

// Raises ECodecMemoryLimit, with the decoder's own words for the memory, when D stopped
// because its stream asked for more than the decoder memory limit.
void ZipxJpegCheckMemory(const ZipxJpegDecoder& D);

std::unique_ptr<ZipxJpegDecoder> ZipxJpegDecoderCreate(TZipxJpegReadProc ReadProc, void* ReadArg,
                                                       void* Owner);
int ZipxJpegReadStreamHeader(ZipxJpegDecoder& D);
int ZipxJpegReadBundle(ZipxJpegDecoder& D);
inline std::uint32_t ZipxJpegBundleSize(const ZipxJpegDecoder& D) {
    return D.BundleSize;
}
inline const std::uint8_t* ZipxJpegBundleData(const ZipxJpegDecoder& D) {
    return D.BundleBytes.data();
}
inline bool ZipxJpegDecoderFinished(const ZipxJpegDecoder& D) {
    return D.Finished;
}
inline bool ZipxJpegHasSlices(const ZipxJpegDecoder& D) {
    return !D.Finished && D.ScanActive;
}
int ZipxJpegDecodeSlice(ZipxJpegDecoder& D);
inline bool ZipxJpegHasScanBytes(const ZipxJpegDecoder& D) {
    return D.SlicePending || D.BitCount >= 8 || D.PendingZero || D.RstPending;
}
// Writes up to Size rebuilt scan bytes into Buffer; returns how many.
std::int32_t ZipxJpegReadScanBytes(ZipxJpegDecoder& D, std::uint8_t* Buffer, std::int32_t Size);
// Bytes of the stream consumed so far, for progress.
std::uint64_t ZipxJpegInputBytesRead(const ZipxJpegDecoder& D);

// Parts shared with the compressor.
enum TZipxJpegParseResult { zjpMalformed, zjpSos, zjpEoi };
// Parses the JPEG segments of Data[Start, Size) into D's frame, tables and scan.
TZipxJpegParseResult ZipxJpegParseMarkers(ZipxJpegDecoder& D, const std::uint8_t* Data, std::size_t Size,
                                          std::size_t Start);
// The compressor's check of a scan, one MCU row at a time: StartRebuild resets the
// rebuild for a new scan; RebuildMcuRow makes the MCU row whose blocks lie at Rows (per
// scan component, its V block rows of MCUsPerRow x H blocks) the next slice, after which
// ZipxJpegReadScanBytes gives its bytes. LastRow ends the scan.
void ZipxJpegStartRebuild(ZipxJpegDecoder& D);
void ZipxJpegRebuildMcuRow(ZipxJpegDecoder& D, const TWinZipJPEGBlock* const* Rows, bool LastRow);
// The dictionary size of an LZMA bundle of U bytes.
std::uint32_t ZipxJpegLzmaDictSize(std::uint32_t U);

// Decodes a whole method-96 stream held in memory and hands the rebuilt JPEG file to
// Output piece by piece (Output returns false to stop, which gives code 1). Returns the
// first non-zero code, or 0 when the stream was complete.
int ZipxJpegDecodeBuffer(const std::uint8_t* Data, std::size_t Size,
                         const std::function<bool(const std::uint8_t*, std::size_t)>& Output);

} // namespace vesk
