// Helpers of the codec tests: a small mixed corpus, running a codec in the call shape
// over chunks of chosen sizes, reading the raw entry data out of ZIP archives made by
// other tools, and building ZIP archives around our own entry data.
#pragma once

#include "CodecBuffer.h"
#include "CodecMemory.h"
#include "TestSupport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk::test {

// One file of the test corpus.
struct TCorpusFile {
    std::string Name;
    Bytes Data;
};

// Text, structured binary, incompressible bytes, a long run of zeros, a few bytes and an
// empty file; the same bytes on every run.
const std::vector<TCorpusFile>& Corpus();

// A codec entry point in the call shape.
using TCodecCall = std::function<void(const std::uint8_t*, std::int32_t, TCodecBuffer&, std::int32_t&, bool)>;

// Feeds Input to Call in chunks whose sizes cycle through Chunks (Finish on the last
// chunk; an empty input is one finishing call with no bytes) and joins the outputs.
// Every output block must hold exactly OutLen bytes.
Bytes RunChunked(const TCodecCall& Call, const Bytes& Input, const std::vector<std::size_t>& Chunks);
inline Bytes RunWhole(const TCodecCall& Call, const Bytes& Input) {
    return RunChunked(Call, Input, {Input.empty() ? 1 : Input.size()});
}

// One entry of a ZIP archive, as the central directory describes it, with its raw data.
struct TZipEntry {
    std::string Name;
    std::uint16_t Method = 0;
    std::uint16_t Flags = 0;
    std::uint32_t Crc = 0;
    std::uint64_t UncompressedSize = 0;
    Bytes Data; // the compressed bytes of the entry
};

// Walks the central directory and each local header of a plain ZIP archive.
std::vector<TZipEntry> ReadZipEntries(const Bytes& Archive);

// A ZIP archive with the given entries (CRC and sizes must be filled in); the version
// needed follows the method.
Bytes BuildZip(const std::vector<TZipEntry>& Entries);

std::uint32_t Crc32Of(const Bytes& Data);

// LZMA entry data as the engine's packer writes it: the 9-byte ZIP LZMA header (9, 7,
// 5, 0 and the properties), lc 4, lp 0, pb 2, the dictionary of LzmaDictionarySize, no
// end mark.
// With EndMark the stream also ends with the LZMA end mark, as other tools write it.
// Level is the encoder's level (its match finder and effort); 1 packs large runs fast.
Bytes LzmaPackForZip(const Bytes& Data, bool EndMark = false, int Level = 5);

// Runs a tool and fails the current test with its output when it does not exit with 0.
void ExpectToolOk(const std::vector<std::string>& Argv, const std::string& Cwd = "");

// Sets the decoder memory limit for the scope's life and puts the default back after.
class TMemoryLimitScope {
public:
    explicit TMemoryLimitScope(std::uint64_t Limit) { CodecSetMemoryLimit(Limit); }
    ~TMemoryLimitScope() { CodecSetMemoryLimit(CodecDefaultMemoryLimit); }
    TMemoryLimitScope(const TMemoryLimitScope&) = delete;
    TMemoryLimitScope& operator=(const TMemoryLimitScope&) = delete;
};

} // namespace vesk::test
