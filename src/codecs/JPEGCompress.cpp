#include "JPEGCompress.h"

#include "CodecMemory.h"
#include "CodecMessages.h"
#include "JPEGDecLib.h"
#include "JPegEncode.h"
#include "VkJpegReader.h"

#include <LzmaEnc.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vesk {

namespace {

void* SdkAlloc(ISzAllocPtr, size_t Size) {
    return std::malloc(Size);
}
void SdkFree(ISzAllocPtr, void* Address) {
    std::free(Address);
}
const ISzAlloc SdkAllocator = {SdkAlloc, SdkFree};

[[noreturn]] void Refuse() {
    throw EZipxJpegCompressError();
}

// Reads exactly Count bytes at Offset; the position is left behind them.
void ReadAt(TStream& S, std::int64_t Offset, std::uint8_t* Buffer, std::int64_t Count) {
    S.SetPosition(Offset);
    S.ReadBuffer(Buffer, Count);
}

// The zig-zag position of each natural one, wide enough to be taken in the same lanes
// as the coefficients.
constexpr auto ZigZagOfNatural = [] {
    std::array<std::int16_t, 64> t{};
    for (int i = 0; i < 64; ++i) {
        t[static_cast<std::size_t>(i)] = NaturalToZigZag[i];
    }
    return t;
}();

// A block of the source file's coefficients in the model's form. The copy unrolls into
// fixed offsets, and the count is the largest zig-zag position of a value in the
// natural order, which vectorises: a search down from the end stopped at a different
// place in every block and was mispredicted there.
void BuildBlock(const std::int16_t* Natural, TWinZipJPEGBlock& B) {
#pragma GCC unroll 64
    for (int z = 0; z < 64; ++z) {
        B.Coef[z] = Natural[ZigZagToNatural[z]];
    }
    std::int16_t last = 0;
    for (int i = 0; i < 64; ++i) {
        const auto held = static_cast<std::int16_t>(-static_cast<int>(Natural[i] != 0));
        const auto z = static_cast<std::int16_t>(ZigZagOfNatural[static_cast<std::size_t>(i)] & held);
        last = z > last ? z : last;
    }
    // The DC's own position is 0 either way.
    B.Count = static_cast<std::uint8_t>(last);
}

void HoldBytes(const std::uint8_t* Buffer, std::int32_t Count, void* Owner) {
    auto& held = *static_cast<std::vector<std::uint8_t>*>(Owner);
    held.insert(held.end(), Buffer, Buffer + Count);
}

// One image component while it is coded: its own coder (its segment), the source file's
// block rows, and the blocks of the MCU row being coded with the block row above them.
struct TComponentCoder {
    TWinZipJPEGArithmeticRec Coder;
    // The coded bytes of every component but the first, held until the segments before
    // theirs are complete.
    std::vector<std::uint8_t> Held;
    std::vector<const std::int16_t*> Source;   // block rows of the source file
    std::int32_t Width = 0, Height = 0, V = 1; // blocks coded; block rows per MCU row
    std::uint16_t Q[64] = {};                  // zig-zag order
    // V + 1 block rows: the row above the MCU row, then the MCU row's own.
    std::vector<TWinZipJPEGBlock> Rows;
    std::vector<std::int32_t> Sums; // AC magnitude sums of the row above
};

// Progress after every block; the caller may cancel.
struct TProgress {
    TZipxJpegProgressProc Proc;
    void* Owner;
    std::int64_t Done, Total;
    std::int32_t Last;
    std::uint8_t Cancel;
};

bool AfterBlock(void* Arg) {
    auto& p = *static_cast<TProgress*>(Arg);
    ++p.Done;
    const auto percent = static_cast<std::int32_t>(
        std::nearbyint(static_cast<double>(p.Done) / static_cast<double>(p.Total) * 100.0));
    if (percent > p.Last) {
        p.Last = percent;
        p.Proc(percent, p.Owner, p.Cancel);
    }
    return p.Cancel != 0;
}

// The file's own scan must be exactly what the decoder rebuilds from the coefficients:
// the rebuilt bytes are compared with the file's, a piece at a time, as the MCU rows
// are coded.
class TScanCheck {
public:
    TScanCheck(TStream& Source, std::int64_t ScanStart, std::int64_t EoiOffset)
        : FSource(Source), FAt(ScanStart), FEnd(EoiOffset), FRebuilt(Piece), FFile(Piece) {
        FSource.SetPosition(ScanStart);
    }
    // Takes every byte the rebuild has for the MCU row set up in D.
    void Take(ZipxJpegDecoder& D) {
        while (ZipxJpegHasScanBytes(D)) {
            if (FFill == Piece) {
                Compare();
            }
            FFill += ZipxJpegReadScanBytes(D, FRebuilt.data() + FFill, Piece - FFill);
        }
    }
    // The rebuilt scan must end exactly at the EOI marker.
    void Finish() {
        Compare();
        if (FAt != FEnd) {
            Refuse();
        }
    }

private:
    static constexpr std::int32_t Piece = 65536;
    void Compare() {
        if (FFill > FEnd - FAt) {
            Refuse();
        }
        FSource.ReadBuffer(FFile.data(), FFill);
        if (std::memcmp(FFile.data(), FRebuilt.data(), static_cast<std::size_t>(FFill)) != 0) {
            Refuse();
        }
        FAt += FFill;
        FFill = 0;
    }

    TStream& FSource;
    std::int64_t FAt, FEnd;
    std::vector<std::uint8_t> FRebuilt, FFile;
    std::int32_t FFill = 0;
};

} // namespace

EZipxJpegCompressError::EZipxJpegCompressError() : Exception(codec_msg::JpegCompressionError) {}

std::int32_t ZipxJpegLastNonZero(const TWinZipJPEGBlock& Block) {
    for (int z = 63; z >= 1; --z) {
        if (Block.Coef[z] != 0) {
            return z;
        }
    }
    return 0;
}

void ZipxJpegToZigZag(const std::uint16_t* Natural, std::uint16_t* ZigZag) {
    for (int i = 0; i < 64; ++i) {
        ZigZag[i] = Natural[ZigZagToNatural[i]];
    }
}

bool ZipxJpegCheckMarkers(TStream& Stream, std::int64_t& SosOffset, std::int64_t& EoiOffset) {
    const std::int64_t saved = Stream.Position();
    SosOffset = 0;
    EoiOffset = 0;
    struct TRestore {
        TStream& S;
        std::int64_t Pos;
        ~TRestore() {
            try {
                S.SetPosition(Pos);
            } catch (...) {
            }
        }
    } restore{Stream, saved};

    const std::int64_t size = Stream.Size();
    if (size < 2) {
        return false;
    }
    // The header is read through a window of the stream.
    std::vector<std::uint8_t> window(32768);
    std::int64_t windowStart = 0, windowEnd = 0;
    auto byteAt = [&](std::int64_t Pos) -> int {
        if (Pos < windowStart || Pos >= windowEnd) {
            Stream.SetPosition(Pos);
            const std::int64_t n = Stream.Read(window.data(), static_cast<std::int64_t>(window.size()));
            windowStart = Pos;
            windowEnd = Pos + std::max<std::int64_t>(n, 0);
            if (Pos >= windowEnd) {
                return -1;
            }
        }
        return window[static_cast<std::size_t>(Pos - windowStart)];
    };
    if (byteAt(0) != 0xFF || byteAt(1) != 0xD8) {
        return false;
    }
    bool frame = false, dht = false, dqt = false, sos = false;
    std::int64_t pos = 2;
    const auto skipSegment = [&](std::int64_t LengthAt) {
        if (LengthAt + 1 >= size) {
            return size;
        }
        const int hi = byteAt(LengthAt), lo = byteAt(LengthAt + 1);
        if (hi < 0 || lo < 0) {
            return size;
        }
        const std::int64_t ls = hi << 8 | lo;
        return std::min<std::int64_t>(LengthAt + ls, size);
    };
    while (pos < size - 1 && !sos) {
        const int b = byteAt(pos);
        if (b < 0) {
            break;
        }
        if (b != 0xFF) {
            ++pos;
            continue;
        }
        const std::int64_t codeAt = pos + 1;
        const int code = byteAt(codeAt);
        if (code < 0) {
            break;
        }
        if (code == 0xC0 || code == 0xC1) {
            frame = true;
            pos = skipSegment(codeAt + 1);
        } else if (code == 0xC4) {
            dht = true;
            pos = skipSegment(codeAt + 1);
        } else if (code == 0xDB) {
            dqt = true;
            pos = skipSegment(codeAt + 1);
        } else if ((code >= 0xE0 && code <= 0xEF) || (code >= 0xF0 && code <= 0xFD) || code == 0xFE) {
            pos = skipSegment(codeAt + 1);
        } else if (code == 0xDA) {
            SosOffset = pos;
            sos = true;
        } else {
            pos = codeAt + 1;
        }
    }
    if (!sos) {
        return false;
    }
    bool eoi = false;
    if (byteAt(size - 2) == 0xFF && byteAt(size - 1) == 0xD9) {
        EoiOffset = size - 2;
        eoi = true;
    } else {
        const std::int64_t count = std::min<std::int64_t>(size - SosOffset, 16777216);
        std::vector<std::uint8_t> tail(static_cast<std::size_t>(count));
        Stream.SetPosition(size - count);
        Stream.ReadBuffer(tail.data(), count);
        for (std::size_t i = 0; i + 1 < tail.size(); ++i) {
            if (tail[i] == 0xFF && tail[i + 1] == 0xD9) {
                EoiOffset = size - count + static_cast<std::int64_t>(i);
                eoi = true;
                break;
            }
        }
    }
    return frame && dht && dqt && eoi;
}

bool ZipxJpegCanCompress(const std::string& FileName) {
    TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
    std::int64_t sos = 0, eoi = 0;
    return ZipxJpegCheckMarkers(stream, sos, eoi);
}

void ZipxJpegWriteHeader(TZipxJpegWriteProc WriteProc, void* Owner) {
    static const std::uint8_t header[4] = {0x04, 0x10, 0x01, 0x00};
    WriteProc(header, 4, Owner);
}

void ZipxJpegWriteSizes(std::uint32_t U, std::uint64_t P, TZipxJpegWriteProc WriteProc, void* Owner) {
    const std::uint32_t p = P > U ? 0 : static_cast<std::uint32_t>(P);
    std::uint8_t b[12];
    std::int32_t n = 0;
    auto put16 = [&](std::uint32_t v) {
        b[n++] = static_cast<std::uint8_t>(v);
        b[n++] = static_cast<std::uint8_t>(v >> 8);
    };
    if (U >= 0xFFFF) {
        put16(0xFFFF);
        put16(0xFFFF);
        put16(U & 0xFFFF);
        put16(U >> 16);
        put16(p & 0xFFFF);
        put16(p >> 16);
    } else {
        put16(U);
        put16(p);
    }
    WriteProc(b, n, Owner);
}

void ZipxJpegPackBundle(const std::uint8_t* Data, std::uint32_t U, TZipxJpegWriteProc WriteProc,
                        void* Owner) {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 5;
    props.dictSize = ZipxJpegLzmaDictSize(U);
    props.writeEndMark = 0;
    props.numThreads = 1;
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(U) * 2);
    SizeT destLen = packed.size();
    std::uint8_t propsEncoded[LZMA_PROPS_SIZE];
    SizeT propsSize = LZMA_PROPS_SIZE;
    const SRes res = LzmaEncode(packed.data(), &destLen, Data, U, &props, propsEncoded, &propsSize, 0,
                                nullptr, &SdkAllocator, &SdkAllocator);
    if (res != SZ_OK) {
        ZipxJpegWriteSizes(U, static_cast<std::uint64_t>(U) + 1, WriteProc, Owner);
        if (U > 0) {
            WriteProc(Data, static_cast<std::int32_t>(U), Owner);
        }
        return;
    }
    ZipxJpegWriteSizes(U, destLen, WriteProc, Owner);
    if (U < destLen) {
        WriteProc(Data, static_cast<std::int32_t>(U), Owner);
    } else if (destLen > 0) {
        WriteProc(packed.data(), static_cast<std::int32_t>(destLen), Owner);
    }
}

void ZipxJpegPackHeader(TStream& Source, TZipxJpegWriteProc WriteProc, void* Owner, std::int64_t SosOffset) {
    const std::int64_t saved = Source.Position();
    std::uint8_t ls[2];
    ReadAt(Source, SosOffset + 2, ls, 2);
    const std::int64_t u = SosOffset + 2 + (ls[0] << 8 | ls[1]);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(u));
    ReadAt(Source, 0, bytes.data(), u);
    ZipxJpegPackBundle(bytes.data(), static_cast<std::uint32_t>(u), WriteProc, Owner);
    Source.SetPosition(saved);
}

void ZipxJpegPackTrailer(TStream& Source, TZipxJpegWriteProc WriteProc, void* Owner, std::int64_t EoiOffset) {
    const std::int64_t u = Source.Size() - EoiOffset;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(u));
    ReadAt(Source, EoiOffset, bytes.data(), u);
    ZipxJpegPackBundle(bytes.data(), static_cast<std::uint32_t>(u), WriteProc, Owner);
    Source.SetPosition(0);
}

void ZipxJpegCompress(TStream& Source, TZipxJpegWriteProc WriteProc, TZipxJpegProgressProc ProgressProc,
                      void* Owner) {
    std::unique_ptr<TJPEGRec> model = std::make_unique<TJPEGRec>();
    ZipxJpegInitModel(*model);
    BacInitBypassContext(model->BypassCtx);
    ZipxJpegWriteHeader(WriteProc, Owner);

    // The bundles hold at most 4 GiB each.
    const std::int64_t size = Source.Size();
    if (size > 0xFFFFFFFFLL) {
        Refuse();
    }
    TJpegCoefficientReader reader(Source, CodecMemoryLimit());
    reader.ReadHeader();
    const TJpegCoefficientReader::TInfo info = reader.Info();
    const std::int64_t sosOffset = reader.SosOffset();
    if (sosOffset <= 0 || info.Progressive || info.Arithmetic || info.Precision != 8 || info.Components < 1 ||
        info.Components > 4 || !info.ScanInFrameOrder) {
        Refuse();
    }

    // Bundle 1, parsed the way the decoder will parse it: the geometry and the tables
    // of the coded scan are the decoder's, not the reader's.
    std::uint8_t marker[4];
    const std::int64_t readerPos = Source.Position();
    ReadAt(Source, sosOffset, marker, 4);
    Source.SetPosition(readerPos);
    if (marker[0] != 0xFF || marker[1] != 0xDA) {
        Refuse();
    }
    const std::int64_t scanStart = sosOffset + 2 + (marker[2] << 8 | marker[3]);
    std::vector<std::uint8_t> head(static_cast<std::size_t>(scanStart));
    ReadAt(Source, 0, head.data(), scanStart);
    Source.SetPosition(readerPos);
    std::unique_ptr<ZipxJpegDecoder> layout(new ZipxJpegDecoder);
    {
        std::size_t start = 0;
        while (start + 2 <= head.size() && !(head[start] == 0xFF && head[start + 1] == 0xD8)) {
            ++start;
        }
        if (start != 0 || ZipxJpegParseMarkers(*layout, head.data(), head.size(), start) != zjpSos) {
            Refuse();
        }
    }
    ZipxJpegDecoder& g = *layout;
    if (g.Nf != info.Components || g.Ns != g.Nf || g.X != info.Width || g.Y != info.Height ||
        g.Ri != info.RestartInterval) {
        Refuse();
    }
    ZipxJpegPackBundle(head.data(), static_cast<std::uint32_t>(scanStart), WriteProc, Owner);

    reader.ReadCoefficients();
    if (reader.Info().ScansRead != 1) {
        Refuse();
    }
    const std::int64_t eoiOffset = reader.EoiOffset();
    if (eoiOffset <= scanStart) {
        Refuse();
    }
    ReadAt(Source, eoiOffset, marker, 2);
    if (marker[0] != 0xFF || marker[1] != 0xD9) {
        Refuse();
    }

    std::vector<TComponentCoder> comps(static_cast<std::size_t>(g.Nf));
    std::int64_t total = 0;
    for (int c = 0; c < g.Nf; ++c) {
        if (g.Scan[c].Comp != c) {
            Refuse();
        }
        const auto& f = g.Frame[c];
        const TJpegCoefficientReader::TComponent rc = reader.Component(c);
        TComponentCoder& cd = comps[static_cast<std::size_t>(c)];
        cd.Width = g.MCUsPerRow * f.H;
        cd.Height = g.MCURows * f.V;
        cd.V = f.V;
        if (cd.Width > rc.ArrayWidth || cd.Height > rc.ArrayHeight) {
            Refuse();
        }
        ZipxJpegToZigZag(rc.Quant, cd.Q);
        // The decoder divides by the table of the stream's DQT: it must be the one the
        // coefficients were read with, and hold no zero.
        if (std::memcmp(cd.Q, g.QTables[f.Tq], sizeof cd.Q) != 0 ||
            std::find(cd.Q, cd.Q + 64, 0) != cd.Q + 64) {
            Refuse();
        }
        cd.Source = reader.BlockRows(c);
        cd.Rows.resize(static_cast<std::size_t>(cd.Width) * static_cast<std::size_t>(cd.V + 1));
        cd.Sums.assign(static_cast<std::size_t>(cd.Width), 0);
        total += static_cast<std::int64_t>(cd.Width) * cd.Height;
    }

    // The components are coded side by side, an MCU row of each at a time, each into
    // its own segment (the segments share no context), so that the scan check can
    // rebuild each MCU row while its blocks are at hand.
    TProgress progress{ProgressProc, Owner, 0, total, 0, 0};
    if (ProgressProc != nullptr) {
        ProgressProc(0, Owner, progress.Cancel);
    }
    TJPEGRec& m = *model;
    for (int c = 0; c < g.Nf; ++c) {
        TComponentCoder& cd = comps[static_cast<std::size_t>(c)];
        if (c == 0) {
            BacInitEncoder(cd.Coder, WriteProc, Owner);
        } else {
            BacInitEncoder(cd.Coder, HoldBytes, &cd.Held);
        }
    }
    TScanCheck check(Source, scanStart, eoiOffset);
    ZipxJpegStartRebuild(g);
    const TWinZipJPEGBlock* mcuRow[4] = {};
    for (std::int32_t r = 0; r < g.MCURows && progress.Cancel == 0; ++r) {
        for (int c = 0; c < g.Nf && progress.Cancel == 0; ++c) {
            TComponentCoder& cd = comps[static_cast<std::size_t>(c)];
            const std::size_t w = static_cast<std::size_t>(cd.Width);
            for (std::int32_t v = 0; v < cd.V && progress.Cancel == 0; ++v) {
                const std::int32_t j = r * cd.V + v;
                TWinZipJPEGBlock* row = cd.Rows.data() + static_cast<std::size_t>(v + 1) * w;
                const std::int16_t* src = cd.Source[static_cast<std::size_t>(j)];
                for (std::size_t x = 0; x < w; ++x) {
                    BuildBlock(src + 64 * x, row[x]);
                }
                try {
                    ZipxJpegEncodeRow(m, cd.Coder, c, row, j > 0 ? row - w : nullptr, cd.Width, cd.Q,
                                      cd.Sums.data(), ProgressProc != nullptr ? AfterBlock : nullptr,
                                      &progress);
                } catch (const EJpegModelError&) {
                    Refuse();
                }
            }
            mcuRow[c] = cd.Rows.data() + w;
        }
        if (progress.Cancel != 0) {
            break;
        }
        ZipxJpegRebuildMcuRow(g, mcuRow, r + 1 == g.MCURows);
        check.Take(g);
        for (auto& cd : comps) {
            // The MCU row's last block row is the one above the next MCU row.
            const std::size_t w = static_cast<std::size_t>(cd.Width);
            std::memcpy(cd.Rows.data(), cd.Rows.data() + static_cast<std::size_t>(cd.V) * w,
                        w * sizeof(TWinZipJPEGBlock));
        }
    }
    if (progress.Cancel == 0) {
        check.Finish();
        for (auto& cd : comps) {
            BacFlush(cd.Coder);
        }
        for (std::size_t c = 1; c < comps.size(); ++c) {
            const std::vector<std::uint8_t>& held = comps[c].Held;
            for (std::size_t at = 0; at < held.size(); at += BacBufferSize) {
                const std::size_t n = std::min<std::size_t>(held.size() - at, BacBufferSize);
                WriteProc(held.data() + at, static_cast<std::int32_t>(n), Owner);
            }
        }
    } else {
        // A cancelled stream is incomplete: the first segment as far as it got.
        BacFlush(comps[0].Coder);
    }
    comps.clear();
    reader.Finish();
    if (reader.EoiOffset() != eoiOffset) {
        Refuse();
    }
    ZipxJpegPackTrailer(Source, WriteProc, Owner, eoiOffset);
}

} // namespace vesk
