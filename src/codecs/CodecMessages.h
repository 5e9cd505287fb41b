// Every text the codecs put into an error: the dispatcher's and the adapters' messages,
// zlib's result texts and the bzip2 message formats.
#pragma once

#include <string>

namespace vesk::codec_msg {

// Dispatcher and the streaming-compression library; also PPMd and stored data that do
// not fit the stream.
extern const char* const CompressionError;
// A method number the dispatcher has no codec for (a "%d" placeholder for it).
extern const char* const UnsupportedMethod;
// A negative buffer length handed to a codec.
extern const char* const InvalidLength;
extern const char* const OutOfMemory;

// LZMA adapter.
extern const char* const LzmaInitError;
extern const char* const LzmaDecodeError;

// A decoder's data asks for more memory than the limit: "%s" the amount, "%s" what
// it is for (one of the names below), "%s" the limit.
extern const char* const MemoryLimitExceeded;
extern const char* const MemoryLzmaDictionary;
extern const char* const MemoryPPMdModel;
extern const char* const MemoryWavpackBuffers;
extern const char* const MemoryJpegBuffers;

// bzip2 exception classes ("%d" takes the bzip2 number).
extern const char* const BZip2InternalError;
extern const char* const BZip2ResultError;

// The engine's zlib glue.
extern const char* const ZlibGlueError;

// zlib's text for a result code; an empty text for 0 and for unknown codes.
const std::string& ZLibResultText(int Code);

// Text of a failing HRESULT of the streaming-compression library.
std::string OleErrorText(int Code);

// WavPack glue: a source the WAVE packer does not take, WAVE data that ends inside a
// sample frame, packed data that unpacks with errors, and a failed write of the output.
extern const char* const WavpackInvalidWave;
extern const char* const WavpackTruncatedData;
extern const char* const WavpackDamagedData;
extern const char* const WavpackWriteError;

// Zipx JPEG method: a file the compressor does not take, and a method-96 stream the
// decoder cannot read.
extern const char* const JpegCompressionError;
extern const char* const JpegDecodingError;

} // namespace vesk::codec_msg
