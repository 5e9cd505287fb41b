// Packing one entry: the source is read, compressed with the entry's method,
// encrypted and written behind its local header; sizes, CRC-32 and method are left in
// the entry for the commit to rewrite the header.
#include "JPEGCompress.h"
#include "JPEGDecLib.h"
#include "StreamSco.h"
#include "YqCryptUtil.h"
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAExtraFields.h"
#include "ZipArchiverVesk.h"
#include "ZipCrypt.h"
#include "qeLZMA.h"
#include "VkWavpackImpl.h"
#include "dcl/DclLib.h"

#include <LzmaEnc.h>
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace vesk {

struct TZipArchiverVesk::TPackState {
    TStream& Source;
    TStream& Archive;
    TDirItem& Entry;
    std::int64_t Size = 0;
    std::int64_t Read = 0;
    std::int64_t Written = 0;
    std::uint32_t Crc = CRC32Start;
    bool Encrypt = false;
    bool Traditional = false; // the CRC comes from the pre-read of the traditional header
    ZipCryptoCipher Keys;
    std::int64_t ChunkSize = 1048576;
    bool JpegFailed = false;
    std::int64_t DataStart = 0;

    TPackState(TStream& S, TStream& A, TDirItem& E) : Source(S), Archive(A), Entry(E) {}
};

void TZipArchiverVesk::PackingProgress(TPackState& S, std::int64_t Done) {
    if (!FProgressActive) {
        return;
    }
    FCurrentFilePosition = Done;
    const double part = S.Size > 0 ? static_cast<double>(Done) / static_cast<double>(S.Size) : 0.0;
    DoFileProgress(S.Entry.SourceFileName(), S.Entry.Operation, part * 100.0, ppProcess, FCancelled);
    if (FCancelled) {
        return;
    }
    const double overall = FTotalCount > 0 ? (part + FProcessedCount) / FTotalCount * 100.0 : part * 100.0;
    DoOverallProgress(S.Entry.Operation, ppProcess, overall, FCancelled);
}

void TZipArchiverVesk::EncryptAndWrite(TPackState& S, std::uint8_t* Data, std::size_t Length) {
    if (Length == 0) {
        return;
    }
    if (S.Encrypt) {
        ZipCryptoEncryptBuffer(Data, 0, Length, S.Keys);
    }
    const std::int64_t w = S.Archive.Write(Data, static_cast<std::int64_t>(Length));
    S.Written += w;
    if (w != static_cast<std::int64_t>(Length)) {
        throw EWriteError("Stream write error");
    }
}

void TZipArchiverVesk::ReadForPacking(TPackState& S, std::uint8_t* Data, std::size_t Length) {
    if (!S.Traditional) {
        UpdateCRC32(S.Crc, Data, Length);
    }
    if (FItemHash) {
        FItemHash->Update(Data, static_cast<std::uint32_t>(Length));
    }
}

void TZipArchiverVesk::WriteTraditionalHeader(TPackState& S) {
    if (S.Entry.Operation != poEncrypt) {
        // The header carries bytes of the CRC-32, so the whole source is read first.
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::int64_t>(S.ChunkSize, std::max<std::int64_t>(S.Size, 1))));
        std::uint32_t crc = CRC32Start;
        for (std::int64_t done = 0; done < S.Size;) {
            const std::int64_t n = S.Source.Read(buf.data(), std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), S.Size - done));
            if (n <= 0) {
                break;
            }
            UpdateCRC32(crc, buf.data(), static_cast<std::size_t>(n));
            done += n;
        }
        S.Source.SetPosition(0);
        S.Crc = crc;
    }
    const std::uint32_t finalCrc = S.Entry.Operation == poEncrypt ? S.Entry.Crc32 : ~S.Crc;
    std::uint8_t header[ZipCryptoHeaderSize];
    if (!ZipCryptoMakeHeader(finalCrc, header)) {
        throw Exception("The random generator failed");
    }
    ZipCryptoInit(S.Entry.Password(), S.Keys);
    EncryptAndWrite(S, header, sizeof header);
}

void TZipArchiverVesk::PackChunks(TPackState& S) {
    std::vector<std::uint8_t> in(static_cast<std::size_t>(std::min<std::int64_t>(S.ChunkSize, std::max<std::int64_t>(S.Size, 1))));
    try {
        while (S.Read < S.Size) {
            PackingProgress(S, S.Read);
            if (FCancelled) {
                break;
            }
            const std::int64_t n = std::min<std::int64_t>(S.ChunkSize, S.Size - S.Read);
            if (S.Source.Read(in.data(), n) != n) {
                break;
            }
            ReadForPacking(S, in.data(), static_cast<std::size_t>(n));
            const bool final = S.Size - S.Read <= S.ChunkSize;
            TCodecBuffer out;
            std::int32_t outLen = 0;
            CodecCompress(in.data(), static_cast<std::int32_t>(n), out, outLen, final);
            EncryptAndWrite(S, out.Data(), static_cast<std::size_t>(outLen));
            S.Read += n;
        }
    } catch (const Exception&) {
        // The pass ends short; the caller reports the size mismatch.
    }
}

namespace {

void* LzmaAlloc(ISzAllocPtr, size_t Size) {
    return std::malloc(Size);
}
void LzmaFree(ISzAllocPtr, void* Address) {
    std::free(Address);
}
const ISzAlloc LzmaAllocator = {LzmaAlloc, LzmaFree};

} // namespace

// The encoder's callbacks reach the packer through these records; each begins with
// the interface the encoder calls, so the callback finds its record from it.
struct TZipArchiverVesk::TLzmaLink {
    ISeqInStream In;
    ISeqOutStream Out;
    ICompressProgress Progress;
    TZipArchiverVesk* Self;
    TPackState* State;
    bool Failed;

    static SRes LzmaRead(ISeqInStreamPtr P, void* Buf, size_t* Size);
    static size_t LzmaWrite(ISeqOutStreamPtr P, const void* Buf, size_t Size);
    static SRes LzmaProgress(ICompressProgressPtr P, UInt64 InSize, UInt64 OutSize);
};

static TZipArchiverVesk::TLzmaLink* LinkOf(const void* Member, std::size_t Offset) {
    return reinterpret_cast<TZipArchiverVesk::TLzmaLink*>(
        const_cast<char*>(static_cast<const char*>(Member) - Offset));
}

SRes TZipArchiverVesk::TLzmaLink::LzmaRead(ISeqInStreamPtr P, void* Buf, size_t* Size) {
    TLzmaLink* l = LinkOf(P, offsetof(TLzmaLink, In));
    try {
        const std::int64_t n = l->State->Source.Read(Buf, static_cast<std::int64_t>(*Size));
        *Size = n > 0 ? static_cast<size_t>(n) : 0;
        l->Self->ReadForPacking(*l->State, static_cast<std::uint8_t*>(Buf), *Size);
        l->State->Read += static_cast<std::int64_t>(*Size);
        return SZ_OK;
    } catch (...) {
        l->Failed = true;
        return SZ_ERROR_READ;
    }
}

size_t TZipArchiverVesk::TLzmaLink::LzmaWrite(ISeqOutStreamPtr P, const void* Buf, size_t Size) {
    TLzmaLink* l = LinkOf(P, offsetof(TLzmaLink, Out));
    try {
        std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(Buf), static_cast<const std::uint8_t*>(Buf) + Size);
        l->Self->EncryptAndWrite(*l->State, copy.data(), copy.size());
        return Size;
    } catch (...) {
        l->Failed = true;
        return 0;
    }
}

SRes TZipArchiverVesk::TLzmaLink::LzmaProgress(ICompressProgressPtr P, UInt64 InSize, UInt64) {
    TLzmaLink* l = LinkOf(P, offsetof(TLzmaLink, Progress));
    try {
        if (InSize != static_cast<UInt64>(-1)) {
            l->Self->PackingProgress(*l->State, static_cast<std::int64_t>(InSize));
        }
        return l->Self->FCancelled ? SZ_ERROR_PROGRESS : SZ_OK;
    } catch (...) {
        l->Failed = true;
        return SZ_ERROR_PROGRESS;
    }
}

void TZipArchiverVesk::PackLZMA(TPackState& S) {
    CLzmaEncHandle enc = LzmaEnc_Create(&LzmaAllocator);
    if (enc == nullptr) {
        throw Exception("LZMA encoder could not be created");
    }
    struct TEncGuard {
        CLzmaEncHandle H;
        ~TEncGuard() { LzmaEnc_Destroy(H, &LzmaAllocator, &LzmaAllocator); }
    } guard{enc};
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.lc = 4;
    props.lp = 0;
    props.pb = 2;
    props.numThreads = 1;
    props.dictSize = LzmaDictionarySize(S.Size);
    std::uint8_t header[ZipLzmaHeaderSize] = {9, 7, 5, 0};
    SizeT propsSize = 5;
    if (LzmaEnc_SetProps(enc, &props) != SZ_OK || LzmaEnc_WriteProperties(enc, header + 4, &propsSize) != SZ_OK ||
        propsSize != 5) {
        throw Exception("LZMA encoder properties were refused");
    }
    EncryptAndWrite(S, header, sizeof header);

    TLzmaLink link{{TLzmaLink::LzmaRead}, {TLzmaLink::LzmaWrite}, {TLzmaLink::LzmaProgress}, this, &S, false};
    const SRes rc = LzmaEnc_Encode(enc, &link.Out, &link.In, &link.Progress, &LzmaAllocator, &LzmaAllocator);
    if ((rc != SZ_OK || link.Failed) && !FCancelled) {
        S.Read = 0;
    }
}

std::uint32_t TZipArchiverVesk::DclPackRead(std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto* l = static_cast<TDclLink*>(Param);
    TPackState& S = *l->Pack;
    TZipArchiverVesk& A = *l->Self;
    try {
        if (A.OnOverallProgress) {
            const double part = S.Size > 0 ? static_cast<double>(S.Read) / static_cast<double>(S.Size) : 0.0;
            const double overall = A.FTotalCount > 0 ? (part + A.FProcessedCount) / A.FTotalCount * 100.0 : part * 100.0;
            A.OnOverallProgress(&A, overall, S.Entry.Operation, ppProcess, A.FCancelled);
        }
        if (A.FCancelled) {
            return 0;
        }
        const std::int64_t n = S.Source.Read(Buffer, std::min<std::int64_t>(Size, S.Size - S.Read));
        if (n <= 0) {
            return 0;
        }
        A.ReadForPacking(S, Buffer, static_cast<std::size_t>(n));
        S.Read += n;
        return static_cast<std::uint32_t>(n);
    } catch (...) {
        l->Failure = std::current_exception();
        return 0;
    }
}

void TZipArchiverVesk::DclPackWrite(const std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto* l = static_cast<TDclLink*>(Param);
    try {
        if (!l->Failure) {
            std::vector<std::uint8_t> copy(Buffer, Buffer + Size);
            l->Self->EncryptAndWrite(*l->Pack, copy.data(), copy.size());
        }
    } catch (...) {
        l->Failure = std::current_exception();
    }
}

void TZipArchiverVesk::PackDCL(TPackState& S) {
    TDclLink link{this, &S, nullptr, nullptr};
    const std::uint32_t rc = DclImplode(DclPackRead, DclPackWrite, nullptr, &link, DclBinary, 4096);
    if (rc != DclOk || link.Failure) {
        if (!FCancelled) {
            S.Read = 0;
        }
    }
}

void TZipArchiverVesk::PackWavPack(TPackState& S) {
    // WavPack keeps its CRC in zlib's form: complemented while it runs.
    std::uint32_t zcrc = 0;
    const bool done = WavpackPackWave(
        S.Source, S.Traditional ? nullptr : &zcrc, FItemHash.get(),
        [&](const std::uint8_t* Data, std::int32_t Count, bool) {
            std::vector<std::uint8_t> copy(Data, Data + Count);
            EncryptAndWrite(S, copy.data(), copy.size());
            return true;
        },
        [&](double Fraction) {
            PackingProgress(S, static_cast<std::int64_t>(Fraction * static_cast<double>(S.Size)));
            return !FCancelled;
        });
    if (!S.Traditional) {
        S.Crc = ~zcrc;
    }
    const std::int64_t pos = S.Source.Position();
    S.Read = done && pos >= S.Size ? S.Size : std::min(pos, S.Size - 1);
}

namespace {

// The Zipx JPEG packer's output is gathered in memory: it is decoded and compared with
// the source before a byte of it reaches the archive.
struct TJpegPackLink {
    TZipArchiverVesk* Self;
    std::vector<std::uint8_t> Out;
    std::function<void(std::int32_t, std::uint8_t&)> Progress;
};

void JpegPackWrite(const std::uint8_t* Buffer, std::int32_t Count, void* Owner) {
    auto& l = *static_cast<TJpegPackLink*>(Owner);
    l.Out.insert(l.Out.end(), Buffer, Buffer + Count);
}

void JpegPackProgress(std::int32_t Percent, void* Owner, std::uint8_t& Cancel) {
    static_cast<TJpegPackLink*>(Owner)->Progress(Percent, Cancel);
}

// True when Stream decodes to exactly the bytes of Source.
bool JpegStreamMatches(const std::vector<std::uint8_t>& Stream, TStream& Source, std::int64_t Size) {
    std::vector<std::uint8_t> expected;
    std::int64_t done = 0;
    Source.SetPosition(0);
    const int rc = ZipxJpegDecodeBuffer(Stream.data(), Stream.size(), [&](const std::uint8_t* Data, std::size_t Length) {
        if (static_cast<std::int64_t>(Length) > Size - done) {
            return false;
        }
        expected.resize(Length);
        if (Source.Read(expected.data(), static_cast<std::int64_t>(Length)) != static_cast<std::int64_t>(Length) ||
            std::memcmp(expected.data(), Data, Length) != 0) {
            return false;
        }
        done += static_cast<std::int64_t>(Length);
        return true;
    });
    return rc == zjOk && done == Size;
}

} // namespace

void TZipArchiverVesk::PackJPEG(TPackState& S) {
    S.JpegFailed = false;
    // The CRC-32 (unless the traditional header's pre-read gave it) and the digest come
    // from one read of the whole source.
    {
        std::vector<std::uint8_t> buf(65536);
        for (std::int64_t done = 0; done < S.Size;) {
            const std::int64_t n = S.Source.Read(buf.data(), std::min<std::int64_t>(65536, S.Size - done));
            if (n <= 0) {
                S.JpegFailed = true;
                return;
            }
            ReadForPacking(S, buf.data(), static_cast<std::size_t>(n));
            done += n;
        }
        S.Source.SetPosition(0);
    }
    TJpegPackLink link{this, {}, {}};
    link.Progress = [&](std::int32_t Percent, std::uint8_t& Cancel) {
        PackingProgress(S, static_cast<std::int64_t>(static_cast<double>(Percent) / 100.0 * static_cast<double>(S.Size)));
        if (FCancelled) {
            Cancel = 1;
        }
    };
    try {
        ZipxJpegCompress(S.Source, JpegPackWrite, JpegPackProgress, &link);
    } catch (const Exception&) {
        S.JpegFailed = true;
        return;
    } catch (const std::bad_alloc&) {
        S.JpegFailed = true;
        return;
    }
    if (FCancelled) {
        return;
    }
    // An entry that would not unpack to its source is never written as method 96.
    if (!JpegStreamMatches(link.Out, S.Source, S.Size)) {
        S.JpegFailed = true;
        return;
    }
    EncryptAndWrite(S, link.Out.data(), link.Out.size());
    S.Read = S.Size;
}

void TZipArchiverVesk::CompressItemDispatch(TPackState& S) {
    switch (FCompressionMethod) {
    case zcmStore:
        CodecSetMethod(CodecMethodStored);
        break;
    case zcmDeflate:
    case zcmDeflate64:
    case zcmBZip2:
        CodecSetMethod(FCompressionMethod);
        CodecSetLevel(S.Entry.CompressionMode);
        break;
    case zcmPPMD:
        CodecSetMethod(CodecMethodPPMd);
        break;
    default:
        break;
    }
    FBytesWritten = 0;
    S.Written = 0;
    S.Read = 0;
    S.Crc = CRC32Start;
    S.Traditional = S.Encrypt;
    if (S.Encrypt) {
        WriteTraditionalHeader(S);
    }
    FCurrentFileSize = S.Size;
    try {
        switch (FCompressionMethod) {
        case zcmWAVPACK:
            PackWavPack(S);
            break;
        case zcmLZMA:
            PackLZMA(S);
            break;
        case zcmDCL:
            PackDCL(S);
            break;
        case zcmJPEG:
            PackJPEG(S);
            break;
        default:
            PackChunks(S);
            break;
        }
    } catch (const Exception&) {
        if (FCompressionMethod == zcmJPEG) {
            S.JpegFailed = true;
        } else {
            S.Read = 0;
        }
    }
}

bool TZipArchiverVesk::CompressItem(TStream& Source, TStream& Archive, TDirItem& Entry) {
    TPackState s(Source, Archive, Entry);
    Source.SetPosition(0);
    s.Size = Source.Size();
    s.DataStart = Archive.Position();
    FItemHash.reset();

    if (s.Size == 0) {
        // An empty source is stored: no data, no encryption header. Its name keeps its
        // UTF-8 mark.
        Entry.Method = 0;
        Entry.Crc32 = 0;
        Entry.Flags &= flagUtf8;
        Entry.VersionNeeded = 10;
        Entry.CompSize = 0;
        Entry.UncompSize = 0;
        return true;
    }
    if (Entry.Operation != poEncrypt) {
        SetSizeField(Entry, Entry.UncompSize, Entry.Zip64UncompSize, static_cast<std::uint64_t>(s.Size));
    }
    if (SignFiles) {
        FItemHash = std::make_unique<TMultiHash>(false, true, false, false, false);
    }
    FCompressionMethod = MethodToCompressionMethod(Entry.Method, Entry.CompressionMode);
    s.ChunkSize = ChunkSizeOfMode(Entry.CompressionMode);
    s.Encrypt = EncryptionType != 0;
    if (s.Encrypt && FStrongEncryption) {
        throw Exception("Strong encryption is not available in this build");
    }

    const auto repack = [&](TZACompressionMethod Method, std::uint16_t ZipMethod) {
        Source.SetPosition(0);
        Archive.SetPosition(s.DataStart);
        Archive.SetSize(s.DataStart);
        Entry.Method = ZipMethod;
        FCompressionMethod = Method;
        if (SignFiles) {
            FItemHash = std::make_unique<TMultiHash>(false, true, false, false, false);
        }
        CompressItemDispatch(s);
    };

    if (Entry.Operation == poEncrypt) {
        const TZACompressionMethod saved = FCompressionMethod;
        FCompressionMethod = zcmStore;
        CompressItemDispatch(s);
        FCompressionMethod = saved;
    } else {
        CompressItemDispatch(s);
        if (FCompressionMethod == zcmJPEG && s.JpegFailed) {
            // A fallback of method 96 would fail the same way: such entries fall back
            // to Deflate.
            const std::uint16_t fallback =
                JpegFallbackMethod == zcmJPEG ? static_cast<std::uint16_t>(zcmDeflate) : JpegFallbackMethod;
            repack(MethodToCompressionMethod(fallback, Entry.CompressionMode), fallback);
        }
        const std::int64_t overhead = EncryptionType == 1 ? static_cast<std::int64_t>(ZipCryptoHeaderSize) : 0;
        if (StoreIfLarger && !FCancelled && s.Read == s.Size && s.Written - overhead > s.Size) {
            repack(zcmStore, 0);
        }
    }

    if (s.Read != s.Size) {
        if (FCancelled) {
            return false;
        }
        throw EZAException(34, this, {s.Size, s.Read});
    }
    Entry.HasStrongEncryption = false;
    SetSizeField(Entry, Entry.CompSize, Entry.Zip64CompSize, static_cast<std::uint64_t>(s.Written));
    if (Entry.Operation != poEncrypt) {
        Entry.Crc32 = ~s.Crc;
    }
    if (FItemHash) {
        // Signing certificates are never present in this build, so no signature is made.
        FItemHash.reset();
    }
    FBytesWritten = s.Written;
    FCommitBytesDone += s.Size;
    if (Entry.NeedsZip64 && FZip64Mode == zmDisabled) {
        throw EZAException(41, this, {Entry.SourceFileName()});
    }
    return true;
}

} // namespace vesk
