/*
 * Runs the three driver packers on one TDriverRun: LZMA through the encoder's C callbacks, WavPack
 * through its wave packer, and Zipx JPEG through a compress, decode and compare cycle. Each driver
 * reads from Run.Source, folds the bytes it reads into Run.Crc and the optional Run.Hash, hands
 * packed bytes to Run.Sink and reports progress in source bytes, giving up when the sink says
 * Stopped. Run.Read tells the caller how much source the pass counts as read, and Run.Refused
 * marks a WavPack or JPEG file the coder will not pack.
 */
#include "ZAPackDrivers.h"

#include "JPEGCompress.h"
#include "JPEGDecLib.h"
#include "VkWavpackImpl.h"
#include "YqCryptUtil.h"
#include "qeLZMA.h"
#include "rtl/Classes.h"

#include <LzmaEnc.h>
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace vesk {

namespace {

// Every byte read goes into the CRC-32 and the digest.
void TakeRead(TDriverRun& R, const std::uint8_t* Data, std::size_t Length) {
    UpdateCRC32(R.Crc, Data, Length);
    if (R.Hash != nullptr) {
        // The digest takes a 32-bit length, so Length is narrowed here.
        R.Hash->Update(Data, static_cast<std::uint32_t>(Length));
    }
}

// The encoder allocates through these malloc and free hooks; the same allocator is passed below
// for both of its allocator arguments.
void* LzmaAlloc(ISzAllocPtr, size_t Size) {
    return std::malloc(Size);
}
void LzmaFree(ISzAllocPtr, void* Address) {
    std::free(Address);
}
const ISzAlloc LzmaAllocator = {LzmaAlloc, LzmaFree};

// The encoder's callbacks find the run through this record; each begins with the
// interface the encoder calls.
struct TLzmaLink {
    ISeqInStream In;
    ISeqOutStream Out;
    ICompressProgress Progress;
    TDriverRun* Run;
    // Set when a callback caught an exception, so the driver treats the pass as failed even when
    // the encoder's own return code is SZ_OK.
    bool Failed;
};

// Recovers the enclosing TLzmaLink from a pointer to one of its interface members by stepping back
// that member's offset; a pointer to Out minus offsetof(TLzmaLink, Out) gives the link's start.
TLzmaLink* LinkOf(const void* Member, std::size_t Offset) {
    return reinterpret_cast<TLzmaLink*>(const_cast<char*>(static_cast<const char*>(Member) - Offset));
}

SRes LzmaRead(ISeqInStreamPtr P, void* Buf, size_t* Size) {
    TLzmaLink* l = LinkOf(P, offsetof(TLzmaLink, In));
    try {
        // A read of zero or less is passed on as size 0, which the encoder takes as the end of its
        // input.
        const std::int64_t n = l->Run->Source.Read(Buf, static_cast<std::int64_t>(*Size));
        *Size = n > 0 ? static_cast<size_t>(n) : 0;
        TakeRead(*l->Run, static_cast<std::uint8_t*>(Buf), *Size);
        l->Run->Read += static_cast<std::int64_t>(*Size);
        return SZ_OK;
    } catch (...) {
        l->Failed = true;
        return SZ_ERROR_READ;
    }
}

size_t LzmaWrite(ISeqOutStreamPtr P, const void* Buf, size_t Size) {
    TLzmaLink* l = LinkOf(P, offsetof(TLzmaLink, Out));
    try {
        std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(Buf),
                                       static_cast<const std::uint8_t*>(Buf) + Size);
        l->Run->Sink.Write(copy.data(), copy.size());
        // Returning Size tells the encoder every byte was taken; returning 0 makes it end with a
        // write error.
        return Size;
    } catch (...) {
        l->Failed = true;
        return 0;
    }
}

SRes LzmaProgress(ICompressProgressPtr P, UInt64 InSize, UInt64) {
    TLzmaLink* l = LinkOf(P, offsetof(TLzmaLink, Progress));
    try {
        // An input size of all ones means the encoder has no count yet, so no progress is reported
        // for it.
        if (InSize != static_cast<UInt64>(-1)) {
            l->Run->Sink.Progress(static_cast<std::int64_t>(InSize));
        }
        // SZ_ERROR_PROGRESS makes the encoder abort, which is how a stop reaches it.
        return l->Run->Sink.Stopped() ? SZ_ERROR_PROGRESS : SZ_OK;
    } catch (...) {
        l->Failed = true;
        return SZ_ERROR_PROGRESS;
    }
}

// The Zipx JPEG coder's output is gathered in memory: it is decoded and compared with
// the source before a byte of it is handed on.
struct TJpegPackLink {
    TDriverRun* Run;
    std::vector<std::uint8_t> Out;
};

void JpegPackWrite(const std::uint8_t* Buffer, std::int32_t Count, void* Owner) {
    auto& l = *static_cast<TJpegPackLink*>(Owner);
    l.Out.insert(l.Out.end(), Buffer, Buffer + Count);
}

void JpegPackProgress(std::int32_t Percent, void* Owner, std::uint8_t& Cancel) {
    TDriverRun& r = *static_cast<TJpegPackLink*>(Owner)->Run;
    // Percent is scaled to source bytes: 40 percent of a 1,000,000-byte file reports 400,000.
    r.Sink.Progress(
        static_cast<std::int64_t>(static_cast<double>(Percent) / 100.0 * static_cast<double>(r.Size)));
    if (r.Sink.Stopped()) {
        Cancel = 1;
    }
}

// True when Stream decodes to exactly the bytes of Source.
bool JpegStreamMatches(const std::vector<std::uint8_t>& Stream, TStream& Source, std::int64_t Size) {
    std::vector<std::uint8_t> expected;
    std::int64_t done = 0;
    // The comparison starts again from the source's first byte.
    Source.SetPosition(0);
    const int rc =
        ZipxJpegDecodeBuffer(Stream.data(), Stream.size(), [&](const std::uint8_t* Data, std::size_t Length) {
            // Decoded output longer than what is left of the source fails before any read past its
            // end.
            if (static_cast<std::int64_t>(Length) > Size - done) {
                return false;
            }
            expected.resize(Length);
            if (Source.Read(expected.data(), static_cast<std::int64_t>(Length)) !=
                    static_cast<std::int64_t>(Length) ||
                std::memcmp(expected.data(), Data, Length) != 0) {
                return false;
            }
            done += static_cast<std::int64_t>(Length);
            return true;
        });
    // A match needs a clean decode and exactly Size bytes compared, so a decode that stops short
    // also fails.
    return rc == zjOk && done == Size;
}

} // namespace

void PackLzmaDriver(TDriverRun& Run) {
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
    props.dictSize = LzmaDictionarySize(Run.Size);
    // The first four header bytes are fixed here; WriteProperties must fill exactly five property
    // bytes after them, or the properties count as refused.
    std::uint8_t header[ZipLzmaHeaderSize] = {9, 7, 5, 0};
    SizeT propsSize = 5;
    if (LzmaEnc_SetProps(enc, &props) != SZ_OK ||
        LzmaEnc_WriteProperties(enc, header + 4, &propsSize) != SZ_OK || propsSize != 5) {
        throw Exception("LZMA encoder properties were refused");
    }
    // The header reaches the sink before any packed data.
    Run.Sink.Write(header, sizeof header);

    TLzmaLink link{{LzmaRead}, {LzmaWrite}, {LzmaProgress}, &Run, false};
    const SRes rc = LzmaEnc_Encode(enc, &link.Out, &link.In, &link.Progress, &LzmaAllocator, &LzmaAllocator);
    // A failed encode that was not a stop sets Read to 0, so the pass does not count as having
    // read the source; after a stop Read keeps what was read.
    if ((rc != SZ_OK || link.Failed) && !Run.Sink.Stopped()) {
        Run.Read = 0;
    }
}

void PackWavPackDriver(TDriverRun& Run) {
    Run.Refused = false;
    // WavPack keeps its CRC in zlib's form: complemented while it runs.
    std::uint32_t zcrc = ~Run.Crc;
    // A failure of the sink (the archive's write, a stop) is the entry's; anything
    // WavPack raises over the source means the file is not one it packs.
    bool sinkFailed = false;
    bool done = false;
    try {
        done = WavpackPackWave(
            Run.Source, &zcrc, Run.Hash,
            [&](const std::uint8_t* Data, std::int32_t Count, bool) {
                std::vector<std::uint8_t> copy(Data, Data + Count);
                try {
                    Run.Sink.Write(copy.data(), copy.size());
                } catch (...) {
                    sinkFailed = true;
                    throw;
                }
                return true;
            },
            [&](double Fraction) {
                try {
                    Run.Sink.Progress(static_cast<std::int64_t>(Fraction * static_cast<double>(Run.Size)));
                } catch (...) {
                    sinkFailed = true;
                    throw;
                }
                return !Run.Sink.Stopped();
            });
    } catch (const Exception&) {
        // Only a failure raised by the sink propagates; any other Exception from WavPack refuses
        // the file and zeroes Read.
        if (sinkFailed) {
            throw;
        }
        Run.Refused = true;
        Run.Read = 0;
        return;
    }
    // Back from zlib's form to the form Run.Crc keeps.
    Run.Crc = ~zcrc;
    const std::int64_t pos = Run.Source.Position();
    // Read is the full Size only when WavPack finished and the source position reached its end;
    // otherwise it is capped at Size - 1, so a 1000-byte file left unfinished at position 1000
    // gives 999 and never passes as complete.
    Run.Read = done && pos >= Run.Size ? Run.Size : std::min(pos, Run.Size - 1);
}

void PackJpegDriver(TDriverRun& Run) {
    Run.Refused = false;
    // The CRC-32 and the digest come from one read of the whole source.
    {
        std::vector<std::uint8_t> buf(65536);
        for (std::int64_t done = 0; done < Run.Size;) {
            const std::int64_t n =
                Run.Source.Read(buf.data(), std::min<std::int64_t>(65536, Run.Size - done));
            // A read that ends before Size refuses the file before anything is written.
            if (n <= 0) {
                Run.Refused = true;
                return;
            }
            TakeRead(Run, buf.data(), static_cast<std::size_t>(n));
            done += n;
        }
        // Rewinds so the coder reads the source from its start.
        Run.Source.SetPosition(0);
    }
    TJpegPackLink link{&Run, {}};
    try {
        ZipxJpegCompress(Run.Source, JpegPackWrite, JpegPackProgress, &link);
    } catch (const Exception&) {
        Run.Refused = true;
        return;
    } catch (const std::bad_alloc&) {
        Run.Refused = true;
        return;
    }
    // After a stop nothing is written and Read is left unset.
    if (Run.Sink.Stopped()) {
        return;
    }
    // An entry that would not unpack to its source is never written as method 96.
    if (!JpegStreamMatches(link.Out, Run.Source, Run.Size)) {
        Run.Refused = true;
        return;
    }
    // The verified stream goes to the sink in one write, and only then does the pass count the
    // whole source as read.
    Run.Sink.Write(link.Out.data(), link.Out.size());
    Run.Read = Run.Size;
}

} // namespace vesk
