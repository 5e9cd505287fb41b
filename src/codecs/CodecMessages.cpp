/*
 * Defines the texts the codecs raise errors with, plus two lookups that turn a numeric result into
 * text: zlib result codes through a fixed table, and HRESULTs through a switch with a hexadecimal
 * fallback.
 */
#include "CodecMessages.h"

#include "rtl/SysUtils.h"

#include <array>

namespace vesk::codec_msg {

const char* const CompressionError = "Compression error occurred. Possible corrupt data stream.";
const char* const UnsupportedMethod = "Unsupported compression method %d";
const char* const InvalidLength = "Invalid buffer length";
const char* const OutOfMemory = "Out of memory";

const char* const LzmaInitError = "Could not initialise LZMA decompressor";
const char* const LzmaDecodeError = "LZMA decoder error: Possible bad or corrupt data";

// The three %s take, in order, the needed size, the memory's name (one of the texts below) and the
// limit, as CodecCheckMemory fills them.
const char* const MemoryLimitExceeded = "Decoding needs %s of memory for the %s, more than the limit of %s";
const char* const MemoryLzmaDictionary = "LZMA dictionary";
const char* const MemoryPPMdModel = "PPMd model";
const char* const MemoryWavpackBuffers = "WavPack sample buffers";
const char* const MemoryJpegBuffers = "Zipx JPEG decoder's buffers";

const char* const BZip2InternalError = "Compression Error %d";
const char* const BZip2ResultError = "error %d";

const char* const ZlibGlueError = "error";

const std::string& ZLibResultText(int Code) {
    // Indexed by 2 - Code, from Z_NEED_DICT (2) down to Z_VERSION_ERROR (-6).
    static const std::array<std::string, 9> Texts = {
        "need dictionary",     "stream end",   "",
        "file error",          "stream error", "data error",
        "insufficient memory", "buffer error", "incompatible version",
    };
    // A function-local static, so the reference returned for out-of-range codes stays valid after
    // the call.
    static const std::string Empty;
    // Only 2 down to -6 fit the nine entries; for example, Code -3 gives index 5, "data error",
    // and Code 0 gives the empty entry at index 2.
    if (Code > 2 || Code < -6) {
        return Empty;
    }
    return Texts[static_cast<std::size_t>(2 - Code)];
}

std::string OleErrorText(int Code) {
    // The case labels are above INT_MAX, so a negative HRESULT is matched through its unsigned bit
    // pattern.
    switch (static_cast<unsigned>(Code)) {
    case 0x80004001u:
        return "Not implemented";
    case 0x80004005u:
        return "Unspecified error";
    case 0x8000FFFFu:
        return "Catastrophic failure";
    case 0x8007000Eu:
        return "Not enough memory resources are available to complete this operation.";
    case 0x80070057u:
        return "The parameter is incorrect.";
    default:
        // Unknown codes print as eight hex digits of the unsigned value, widened so Format never
        // sees it negative.
        return Format("OLE error %08X", {static_cast<std::int64_t>(static_cast<unsigned>(Code))});
    }
}

const char* const WavpackInvalidWave = "Not a valid WAVE file for WavPack compression";
const char* const WavpackTruncatedData = "WAVE data ends inside a sample frame";
const char* const WavpackDamagedData = "WavPack data is damaged";
const char* const WavpackWriteError = "Could not write the unpacked WAVE data";
const char* const JpegCompressionError = "JPEG stream compression error";
const char* const JpegDecodingError = "JPEG decoding error has occured";

} // namespace vesk::codec_msg
