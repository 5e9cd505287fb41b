#include "StreamSco.h"

#include "CodecMessages.h"
#include "deflate64/ScoLibrary.h"
#include "qeBZip2.h"
#include "qeCompress.h"
#include "qeLZMA.h"
#include "qePPMd.h"

#include <climits>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace vesk {

namespace {

constexpr const char* LibraryFileName = "Vesk.dll";

struct TDispatcher {
    bool Loaded = false;
    bool ModuleLoaded = false;
    std::int32_t Method = CodecMethodStored;
    std::int32_t Level = 0;
    std::shared_ptr<IScoStreamCompressor> Compressor;
    std::shared_ptr<IScoCompressData> DeflateFormat;
    std::shared_ptr<IScoCompressData> Deflate64Format;
    std::shared_ptr<IScoCompressData> BZip2Format;
    // Stored data: bytes given so far by the decompress stream, its expected size and
    // the input held back by a call that stopped at the output limit.
    std::uint64_t StoredProduced = 0;
    std::uint64_t Expected = CodecSizeUnknown;
    TCodecHeldInput StoredHeld;
    bool StoredPending = false;
    // The output limit of decompress calls, and whether the last one stopped there.
    std::int32_t OutputLimit = 0;
    bool Pending = false;
};

TDispatcher& Dispatcher() {
    static TDispatcher Instance;
    return Instance;
}

void OleCheck(TScoResult Result) {
    if (Result < 0) {
        throw EOleSysError(Result);
    }
}

bool KnownMethod(std::int32_t Method) {
    switch (Method) {
    case CodecMethodStored:
    case CodecMethodDeflate:
    case CodecMethodDeflate64:
    case CodecMethodBZip2:
    case CodecMethodLZMA:
    case CodecMethodPPMd:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void RaiseUnsupported(std::int32_t Method) {
    throw Exception(Format(codec_msg::UnsupportedMethod, {static_cast<std::int64_t>(Method)}));
}

void EndStoredStream(TDispatcher& D) noexcept {
    D.StoredProduced = 0;
    D.Expected = CodecSizeUnknown;
    D.StoredHeld.Release();
    D.StoredPending = false;
    D.OutputLimit = 0;
}

// Drops every stream a codec may have left open (an exception, an entry skipped or
// cancelled before its last chunk), together with the expected sizes.
void ResetStreams(TDispatcher& D) {
    DeflateReset();
    BZip2Reset();
    PPMdReset();
    LzmaReset();
    EndStoredStream(D);
    D.Pending = false;
}

void StoredCopy(TDispatcher& D, const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                std::int32_t& OutLen, bool Finish, bool Decompress) {
    if (!Decompress) {
        OutBuf.Assign(InBuf, static_cast<std::size_t>(InLen));
        OutLen = InLen;
        return;
    }
    const std::uint8_t* src = InBuf;
    std::size_t srcLen = static_cast<std::size_t>(InLen);
    const bool held = !D.StoredHeld.Empty();
    if (held) {
        D.StoredHeld.Keep(InBuf, srcLen);
        src = D.StoredHeld.Data();
        srcLen = D.StoredHeld.Size();
    }
    const std::size_t n = std::min(srcLen, CodecOutputCap(D.OutputLimit));
    D.StoredProduced += n;
    if (D.Expected != CodecSizeUnknown && D.StoredProduced > D.Expected) {
        EndStoredStream(D);
        throw Exception(codec_msg::CompressionError);
    }
    OutBuf.Assign(src, n);
    OutLen = static_cast<std::int32_t>(n);
    D.StoredPending = n < srcLen;
    if (!D.StoredPending) {
        D.StoredHeld.Clear();
    } else if (held) {
        D.StoredHeld.Consume(n);
    } else {
        D.StoredHeld.Keep(src + n, srcLen - n);
    }
    if (Finish && !D.StoredPending) {
        EndStoredStream(D);
    }
}

// Deflate64 through the streaming-compression library.
void LibraryCall(TDispatcher& D, const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                 std::int32_t& OutLen, bool Finish, bool Decompress) {
    if (!D.Compressor) {
        throw Exception(codec_msg::CompressionError);
    }
    std::vector<std::uint8_t> dest;
    const TScoResult hr =
        Decompress ? D.Compressor->Decompress(InBuf, static_cast<std::uint32_t>(InLen), Finish, dest)
                   : D.Compressor->Compress(InBuf, static_cast<std::uint32_t>(InLen), Finish, dest);
    if (!dest.empty()) {
        OutBuf.Assign(dest.data(), dest.size());
        OutLen = static_cast<std::int32_t>(dest.size());
    }
    if (hr != ScoOk) {
        throw Exception(codec_msg::CompressionError);
    }
}

void Dispatch(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf, std::int32_t& OutLen,
              bool Finish, bool Decompress) {
    CheckCodecInput(InBuf, InLen);
    TDispatcher& d = Dispatcher();
    OutBuf.Free();
    OutLen = 0;
    d.Pending = false;
    switch (d.Method) {
    case CodecMethodStored:
        StoredCopy(d, InBuf, InLen, OutBuf, OutLen, Finish, Decompress);
        d.Pending = Decompress && d.StoredPending;
        break;
    case CodecMethodDeflate:
        (Decompress ? DeflateDecompress : DeflateCompress)(InBuf, InLen, OutBuf, OutLen, Finish);
        d.Pending = Decompress && DeflateOutputPending();
        break;
    case CodecMethodBZip2:
        (Decompress ? BZip2Decompress : BZip2Compress)(InBuf, InLen, OutBuf, OutLen, Finish);
        d.Pending = Decompress && BZip2OutputPending();
        break;
    case CodecMethodPPMd:
        (Decompress ? PPMdDecompress : PPMdCompress)(InBuf, InLen, OutBuf, OutLen, Finish);
        d.Pending = Decompress && PPMdOutputPending();
        break;
    case CodecMethodDeflate64:
        LibraryCall(d, InBuf, InLen, OutBuf, OutLen, Finish, Decompress);
        d.Pending = Decompress && d.Compressor->OutputPending();
        break;
    default:
        // LZMA has its own entry point; nothing is handed to a codec by guesswork.
        RaiseUnsupported(d.Method);
    }
}

std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return GetCurrentDir();
    }
    return ExtractFilePath(std::string(path, static_cast<std::size_t>(n)));
}

// Start-up and shutdown of the unit: the library is loaded from the program folder;
// a library that fails to load only leaves the flag false for the start-up check.
struct TUnitLifetime {
    TUnitLifetime() {
        try {
            CodecLoadLibrary(ProgramFolder());
        } catch (...) {
            Dispatcher().Loaded = false;
        }
    }
    ~TUnitLifetime() { CodecUnloadLibrary(); }
};

const TUnitLifetime UnitLifetime;

} // namespace

EOleSysError::EOleSysError(std::int32_t ErrorCode)
    : Exception(codec_msg::OleErrorText(ErrorCode)), FErrorCode(ErrorCode) {}

void CodecCompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf, std::int32_t& OutLen,
                   bool Finish) {
    Dispatch(InBuf, InLen, OutBuf, OutLen, Finish, false);
}

void CodecDecompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                     std::int32_t& OutLen, bool Finish) {
    Dispatch(InBuf, InLen, OutBuf, OutLen, Finish, true);
}

void CodecLzmaDecompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                         std::int32_t& OutLen, std::uint64_t& UnpackSize, bool Finish) {
    TDispatcher& d = Dispatcher();
    d.Pending = false;
    LzmaDecompressBuffer(InBuf, InLen, OutBuf, OutLen, UnpackSize, Finish, false);
    d.Pending = LzmaOutputPending();
}

bool CodecOutputPending() {
    return Dispatcher().Pending;
}

bool CodecDecompressChecked(std::int32_t Method, std::int32_t CompLen, std::int32_t ExpectedLen,
                            std::uint8_t* Buf) {
    try {
        CodecSetMethod(Method);
        // One byte more than expected may come out, so that such data is told apart
        // from data of exactly the expected length.
        if (ExpectedLen >= 0) {
            CodecSetExpectedSize(static_cast<std::uint64_t>(ExpectedLen) + 1);
        }
        TCodecBuffer out;
        std::int32_t outLen = 0;
        CodecDecompress(Buf, CompLen, out, outLen, true);
        if (outLen != ExpectedLen) {
            return false;
        }
        if (outLen > 0) {
            std::memcpy(Buf, out.Data(), static_cast<std::size_t>(outLen));
        }
        return true;
    } catch (...) {
        return false;
    }
}

void CodecSetMethod(std::int32_t Method) {
    TDispatcher& d = Dispatcher();
    if (!d.Loaded) {
        return;
    }
    if (!KnownMethod(Method)) {
        RaiseUnsupported(Method);
    }
    OleCheck(d.Compressor->Reset());
    d.Method = Method;
    ResetStreams(d);
    switch (Method) {
    case CodecMethodDeflate:
        OleCheck(d.Compressor->SetFormat(d.DeflateFormat));
        break;
    case CodecMethodDeflate64:
        OleCheck(d.Compressor->SetFormat(d.Deflate64Format));
        break;
    case CodecMethodBZip2:
        OleCheck(d.Compressor->SetFormat(d.BZip2Format));
        break;
    default:
        break;
    }
}

void CodecSetLevel(std::int32_t Level) {
    TDispatcher& d = Dispatcher();
    if (!d.Loaded) {
        return;
    }
    OleCheck(d.Compressor->Reset());
    d.Level = Level;
    OleCheck(d.DeflateFormat->SetLevel(Level));
    OleCheck(d.Deflate64Format->SetLevel(Level));
    BZip2SetLevel(Level);
    DeflateSetLevel(Level);
}

void CodecSetExpectedSize(std::uint64_t Size) {
    TDispatcher& d = Dispatcher();
    d.Expected = Size;
    DeflateSetExpectedSize(Size);
    BZip2SetExpectedSize(Size);
    PPMdSetExpectedSize(Size);
    LzmaSetExpectedSize(Size);
    if (d.Compressor) {
        d.Compressor->SetOutputLimit(Size);
    }
}

void CodecSetOutputLimit(std::int32_t Limit) {
    TDispatcher& d = Dispatcher();
    d.OutputLimit = Limit;
    DeflateSetOutputLimit(Limit);
    BZip2SetOutputLimit(Limit);
    PPMdSetOutputLimit(Limit);
    LzmaSetOutputLimit(Limit);
    if (d.Compressor) {
        d.Compressor->SetCallOutputLimit(Limit > 0 ? static_cast<std::uint32_t>(Limit) : 0);
    }
}

bool CodecLibraryLoaded() {
    return Dispatcher().Loaded;
}

bool CodecLoadLibraryFile(const std::string& FileName) {
    TDispatcher& d = Dispatcher();
    d.ModuleLoaded = ScoLoadLibrary(FileName);
    return d.ModuleLoaded;
}

void CodecLoadLibrary(const std::string& Folder) {
    TDispatcher& d = Dispatcher();
    if (d.Loaded) {
        return;
    }
    if (!CodecLoadLibraryFile(IncludeTrailingPathDelimiter(Folder) + LibraryFileName)) {
        return;
    }
    auto created = [](auto Object) {
        if (!Object) {
            throw EOleSysError(ScoOutOfMemory);
        }
        return Object;
    };
    try {
        d.Compressor = created(ScoCreateStreamCompressor());
        d.DeflateFormat = created(ScoCreateFormat(TScoFormat::Deflate));
        d.Deflate64Format = created(ScoCreateFormat(TScoFormat::Deflate64));
        d.BZip2Format = created(ScoCreateFormat(TScoFormat::BZip2));
        d.Method = CodecMethodDeflate;
        d.Level = 6;
        OleCheck(d.DeflateFormat->SetLevel(6));
        OleCheck(d.Compressor->SetFormat(d.DeflateFormat));
    } catch (...) {
        CodecReleaseObjects();
        throw;
    }
    d.Loaded = true;
}

void CodecReleaseObjects() {
    TDispatcher& d = Dispatcher();
    d.Compressor.reset();
    d.DeflateFormat.reset();
    d.Deflate64Format.reset();
    d.BZip2Format.reset();
    // Without its objects the library cannot serve a call, so it counts as not loaded.
    d.Loaded = false;
    d.Method = CodecMethodStored;
    d.Level = 0;
}

void CodecUnloadLibrary() {
    CodecReleaseObjects();
    Dispatcher().ModuleLoaded = false;
}

} // namespace vesk
