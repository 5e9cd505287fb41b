/*
 * Turns a method-96 stream back into the JPEG file's bytes. A decoder pulls input through a read
 * callback into one fixed buffer, which serves both the plain reads and the arithmetic coder's
 * byte source. The order is the stream header, then bundles, each stored or LZMA-packed. Each
 * bundle is parsed for markers; an EOI bundle ends the file, an SOS bundle starts a scan. A scan's
 * coefficients are decoded slice by slice into reused block-row buffers and then written out again
 * as Huffman scan bytes, with byte stuffing, padding and restart markers. Held tracks the bytes
 * allocated against the codec memory limit, and ZipxJpegDecodeBuffer shows the full order of
 * calls.
 */
#include "JPEGDecLib.h"

#include "CodecMemory.h"
#include "CodecMessages.h"

#include <LzmaDec.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vesk {

namespace {

// Heap callbacks in the form the LZMA SDK expects; LzmaDecode allocates its working tables through
// them.
void* SdkAlloc(ISzAllocPtr, size_t Size) {
    return std::malloc(Size);
}
void SdkFree(ISzAllocPtr, void* Address) {
    std::free(Address);
}
const ISzAlloc SdkAllocator = {SdkAlloc, SdkFree};

// Fills the shared input buffer from ReadProc. A zero or negative result leaves an empty range and
// reports the end. Delivered counts every byte handed out, which lets ZipxJpegInputBytesRead
// subtract what is still unread.
bool Refill(TBacByteSource& S, void* Arg) {
    auto& d = *static_cast<ZipxJpegDecoder*>(Arg);
    const std::int32_t n = d.ReadProc(d.Owner, d.ReadArg, d.Input.get(), ZipxJpegInputSize);
    if (n <= 0) {
        S.Next = S.End = d.Input.get();
        return false;
    }
    // A callback that claims more than the buffer holds is clamped to the buffer size.
    const std::int32_t got = std::min(n, ZipxJpegInputSize);
    d.Delivered += static_cast<std::uint64_t>(got);
    S.Next = d.Input.get();
    S.End = d.Input.get() + got;
    return true;
}

// Takes N bytes of the stream; false when it ends first.
bool ReadInput(ZipxJpegDecoder& D, std::uint8_t* Dest, std::size_t N) {
    // A null Dest skips the bytes, as the stream header does with its extra bytes.
    TBacByteSource& s = D.Source;
    while (N > 0) {
        if (s.Next == s.End && !Refill(s, &D)) {
            return false;
        }
        const std::size_t n = std::min<std::size_t>(N, static_cast<std::size_t>(s.End - s.Next));
        if (Dest != nullptr) {
            std::memcpy(Dest, s.Next, n);
            Dest += n;
        }
        s.Next += n;
        N -= n;
    }
    return true;
}

// Reads N bytes into Out, growing it as the bytes arrive, so that a stream that lies
// about a size holds no more than it delivers.
template <class TVector> bool ReadGrowing(ZipxJpegDecoder& D, TVector& Out, std::size_t N) {
    // Grows in 1 MiB steps: for N of 2.5 MiB the vector is resized to 1, 2 and then 2.5 MiB. A
    // short stream therefore stops after at most one step past what it delivered.
    Out.clear();
    constexpr std::size_t step = 1 << 20;
    while (Out.size() < N) {
        const std::size_t at = Out.size();
        const std::size_t n = std::min(step, N - at);
        Out.resize(at + n);
        if (!ReadInput(D, Out.data() + at, n)) {
            return false;
        }
    }
    return true;
}

// Big-endian, as JPEG segment lengths and sizes are stored.
std::uint16_t Be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Swapping with an empty vector releases the capacity. Held drops by that capacity, clamped at
// zero so it cannot wrap, and RowBase is cleared so no pointer into freed rows survives.
void FreeRows(ZipxJpegDecoder& D) {
    if (D.Model) {
        for (auto& r : D.Model->Rows) {
            D.Held -= std::min<std::uint64_t>(D.Held, r.capacity() * sizeof(TWinZipJPEGBlock));
            TWinZipJPEGBlocks().swap(r);
        }
    }
    for (auto& a : D.AcSums) {
        D.Held -= std::min<std::uint64_t>(D.Held, a.capacity() * sizeof(std::int32_t));
        std::vector<std::int32_t>().swap(a);
    }
    std::fill(std::begin(D.RowBase), std::end(D.RowBase), nullptr);
    D.Current = nullptr;
}

// Held counted the bundle's capacity, so the same amount is taken off here.
void FreeBundle(ZipxJpegDecoder& D) {
    D.Held -= std::min<std::uint64_t>(D.Held, D.BundleBytes.capacity());
    decltype(D.BundleBytes)().swap(D.BundleBytes);
    D.BundleSize = 0;
}

// Huffman code of one symbol and the value bits, appended to the bit buffer (which
// holds at most 64 bits: callers write whole bytes out before they put more than 32).
inline void PutBits(ZipxJpegDecoder& D, std::uint32_t Bits, std::int32_t Count) {
    // The Count >= 32 and Count >= 64 cases avoid shifting by the full width. For example, with
    // the buffer holding 101 (3 bits), PutBits(0b11, 2) leaves 10111 and a BitCount of 5.
    const std::uint32_t masked = Count >= 32 ? Bits : (Bits & ((std::uint32_t{1} << Count) - 1));
    D.BitBuffer = (Count >= 64 ? 0 : D.BitBuffer << Count) | masked;
    D.BitCount += Count;
}

// The table is indexed by the symbol byte; symbols a DHT did not list have length 0 and so put no
// bits.
inline void PutCode(ZipxJpegDecoder& D, const THuffCode* Table, std::uint32_t Symbol) {
    const THuffCode& h = Table[Symbol & 0xFF];
    PutBits(D, h.Code, static_cast<std::int32_t>(h.Length));
}

// n is the magnitude category and the symbol is Run*16+n. A negative value sends V-1 in n bits: V
// = -3 gives n = 2 and (0xFFFFFFFD & 3) - 1 = 0, so the bits are 00; run 2 with n 2 gives symbol
// 0x22.
inline void PutValue(ZipxJpegDecoder& D, const THuffCode* Table, std::int32_t V, std::int32_t Run) {
    const std::int32_t n = ZipxJpegBitLength(V < 0 ? -static_cast<std::int64_t>(V) : V);
    const std::uint32_t bits =
        V >= 0 ? static_cast<std::uint32_t>(V)
               : (static_cast<std::uint32_t>(V) & ((n >= 32 ? 0u : (std::uint32_t{1} << n)) - 1)) - 1;
    PutCode(D, Table, static_cast<std::uint32_t>(Run * 16 + n));
    PutBits(D, bits, n);
}

// The last byte is filled with one bits. For example, a BitCount of 13 leaves r = 5, so 3 one bits
// are added and the count becomes 16.
inline void PadToByte(ZipxJpegDecoder& D) {
    const std::int32_t r = D.BitCount % 8;
    if (r != 0) {
        PutBits(D, 0xFF, 8 - r);
    }
}

// True when Bytes more may be held on top of what D holds under the decoder memory
// limit (the default leaves room for a 100-megapixel picture's 300 MiB of block rows);
// otherwise the demand is kept for the message.
bool MemoryAllowed(ZipxJpegDecoder& D, std::uint64_t Bytes) {
    // Comparing Bytes with limit - Held avoids overflow. Held itself is not raised here; callers
    // add the bytes only after the allocation succeeds.
    const std::uint64_t limit = CodecMemoryLimit();
    if (D.Held <= limit && Bytes <= limit - D.Held) {
        return true;
    }
    // The demand saturates at UINT64_MAX instead of wrapping.
    D.MemoryAsked = Bytes > UINT64_MAX - D.Held ? UINT64_MAX : D.Held + Bytes;
    return false;
}

// A scan component's blocks are stored row by row, MCUsPerRow*H blocks wide, from the current
// RowBase. With 10 MCUs per row and H = 2 the width is 20, so block row 1, column 3 is entry 23.
const TWinZipJPEGBlock* RowBlock(const ZipxJpegDecoder& D, std::int32_t Sc, std::int32_t Row,
                                 std::int32_t Col) {
    const auto& f = D.Frame[D.Scan[Sc].Comp];
    const std::size_t width = static_cast<std::size_t>(D.MCUsPerRow) * static_cast<std::size_t>(f.H);
    return D.RowBase[Sc] + static_cast<std::size_t>(Row) * width + static_cast<std::size_t>(Col);
}

} // namespace

void ZipxJpegCheckMemory(const ZipxJpegDecoder& D) {
    // MemoryAsked is set only by a refused MemoryAllowed, so nothing is reported unless a limit
    // was hit.
    if (D.MemoryAsked != 0) {
        CodecCheckMemory(D.MemoryAsked, codec_msg::MemoryJpegBuffers);
    }
}

// No LZMA properties are read from the stream, so the dictionary size must be derived from U the
// same way the packer derives it. U is rounded up to a multiple of 512 and clamped to
// 1024..524288: 3000 gives 3072, 100 gives 1024, and 1000000 gives 524288.
std::uint32_t ZipxJpegLzmaDictSize(std::uint32_t U) {
    std::uint64_t d = (static_cast<std::uint64_t>(U) + 511) / 512 * 512;
    d = std::max<std::uint64_t>(d, 1024);
    d = std::min<std::uint64_t>(d, 524288);
    return static_cast<std::uint32_t>(d);
}

std::unique_ptr<ZipxJpegDecoder> ZipxJpegDecoderCreate(TZipxJpegReadProc ReadProc, void* ReadArg,
                                                       void* Owner) {
    // Every allocation is nothrow, and any failure returns null; the unique_ptr frees whatever was
    // already made.
    std::unique_ptr<ZipxJpegDecoder> d(new (std::nothrow) ZipxJpegDecoder);
    if (!d) {
        return nullptr;
    }
    d->ReadProc = ReadProc;
    d->ReadArg = ReadArg;
    d->Owner = Owner;
    d->Input.reset(new (std::nothrow) std::uint8_t[ZipxJpegInputSize]);
    d->Model.reset(new (std::nothrow) TJPEGRec);
    if (!d->Input || !d->Model) {
        return nullptr;
    }
    ZipxJpegInitModel(*d->Model);
    d->Source.Next = d->Source.End = d->Input.get();
    d->Source.Refill = Refill;
    // The byte source points back at the decoder, so the decoder must stay at its heap address for
    // as long as it decodes.
    d->Source.Arg = d.get();
    return d;
}

std::uint64_t ZipxJpegInputBytesRead(const ZipxJpegDecoder& D) {
    // Bytes consumed are those delivered minus those still buffered and unread.
    return D.Delivered - static_cast<std::uint64_t>(D.Source.End - D.Source.Next);
}

int ZipxJpegReadStreamHeader(ZipxJpegDecoder& D) {
    std::uint8_t h[4];
    if (!ReadInput(D, h, 4)) {
        return zjEndOfStream;
    }
    // h[0] is the header length (at least 4) and the next two bytes must match fixed values. Only
    // the low five bits of h[3] may be set; they become the slice exponent.
    if (h[0] < 4 || h[1] != 0x10 || h[2] != 0x01 || (h[3] & 0xE0) != 0) {
        return zjBadHeader;
    }
    if (h[0] > 4 && !ReadInput(D, nullptr, h[0] - 4u)) {
        return zjEndOfStream;
    }
    D.SliceExp = h[3] & 0x1F;
    return zjOk;
}

TZipxJpegParseResult ZipxJpegParseMarkers(ZipxJpegDecoder& D, const std::uint8_t* Data, std::size_t Size,
                                          std::size_t Start) {
    // Walks the segments from Start. Runs of 0xFF fill bytes are skipped, SOI is passed over, EOI
    // and a valid SOS return at once, and every other segment is checked against its length and
    // then skipped. Reaching the end of the data without EOI or SOS counts as malformed. Frame,
    // table and restart values are written into D and stay there for later bundles.
    std::size_t p = Start;
    while (p < Size) {
        if (Data[p] != 0xFF) {
            return zjpMalformed;
        }
        while (p < Size && Data[p] == 0xFF) {
            ++p;
        }
        if (p >= Size) {
            return zjpMalformed;
        }
        const std::uint8_t code = Data[p++];
        if (code == 0xD8) {
            continue;
        }
        if (code == 0xD9) {
            return zjpEoi;
        }
        // Every other marker has a length that must lie inside the bundle.
        if (Size - p < 2) {
            return zjpMalformed;
        }
        const std::size_t ls = Be16(Data + p);
        // The length counts its own two bytes and must fit in what is left of the bundle.
        if (ls < 2 || ls > Size - p) {
            return zjpMalformed;
        }
        const std::uint8_t* seg = Data + p + 2; // after the length
        const std::size_t len = ls - 2;
        const std::size_t next = p + ls;
        switch (code) {
        case 0xC0:
        case 0xC1: {
            // Eight bytes cover the length, precision, height, width and component count; the
            // per-component entries are checked next.
            if (ls < 8) {
                return zjpMalformed;
            }
            D.Precision = seg[0];
            D.Y = Be16(seg + 1);
            D.X = Be16(seg + 3);
            D.Nf = seg[5];
            if (D.Nf < 1 || D.Nf > 4 || 8 + 3 * static_cast<std::size_t>(D.Nf) > ls) {
                return zjpMalformed;
            }
            // A frame of no pixels, or sampling factors outside 1..4, has no scan a JPEG
            // reader would take.
            if (D.X == 0 || D.Y == 0) {
                return zjpMalformed;
            }
            D.Hmax = D.Vmax = 1;
            for (int i = 0; i < D.Nf; ++i) {
                const std::uint8_t* c = seg + 6 + 3 * i;
                D.Frame[i].Id = c[0];
                D.Frame[i].H = c[1] >> 4;
                D.Frame[i].V = c[1] & 15;
                D.Frame[i].Tq = c[2];
                if (D.Frame[i].Tq >= 4 || D.Frame[i].H < 1 || D.Frame[i].H > 4 || D.Frame[i].V < 1 ||
                    D.Frame[i].V > 4) {
                    return zjpMalformed;
                }
                D.Hmax = std::max(D.Hmax, D.Frame[i].H);
                D.Vmax = std::max(D.Vmax, D.Frame[i].V);
            }
            // A lone component's scan has one block per MCU, so its factors are reduced to 1x1;
            // for example, 2x2 becomes 1x1.
            if (D.Nf == 1) {
                D.Frame[0].H /= D.Hmax;
                D.Frame[0].V /= D.Vmax;
                D.Hmax = D.Vmax = 1;
            }
            // Rounded up: X = 100 with Hmax = 2 gives (100 + 15) / 16 = 7 MCUs per row.
            D.MCUsPerRow = (D.X + 8 * D.Hmax - 1) / (8 * D.Hmax);
            D.MCURows = (D.Y + 8 * D.Vmax - 1) / (8 * D.Vmax);
            break;
        }
        case 0xC4: {
            std::size_t q = 0;
            // Each table is a class/id byte, 16 code counts and then the symbols. Tables are read
            // while a whole 17-byte head remains.
            while (len - q >= 17) {
                const int cls = seg[q] >> 4;
                const int id = seg[q] & 15;
                if (cls > 1 || id >= 4) {
                    return zjpMalformed;
                }
                std::size_t total = 0;
                for (int i = 1; i <= 16; ++i) {
                    total += seg[q + i];
                }
                if (total > len - q - 17) {
                    return zjpMalformed;
                }
                THuffCode* table = D.Huff[cls][id];
                // Cleared so symbols the table does not list keep length 0.
                std::memset(table, 0, sizeof D.Huff[cls][id]);
                const std::uint8_t* sym = seg + q + 17;
                std::uint32_t codeValue = 0;
                // Canonical codes: each length takes consecutive values, then the value doubles
                // for the next length. For example, with one code of length 2 and five of length
                // 3, the codes are 00, then 010 through 110.
                for (int length = 1; length <= 16; ++length) {
                    for (int i = 0; i < seg[q + length]; ++i) {
                        // Tables that claim more codes than their lengths hold give codes
                        // past their length; only the low bits are ever written.
                        table[*sym++] = THuffCode{codeValue & ((std::uint32_t{1} << length) - 1),
                                                  static_cast<std::uint32_t>(length)};
                        ++codeValue;
                    }
                    codeValue *= 2;
                }
                q += 17 + total;
            }
            break;
        }
        case 0xDB: {
            std::size_t q = 0;
            while (len - q >= 1) {
                const int precision = seg[q] >> 4;
                const int id = seg[q] & 15;
                if (precision > 1 || id >= 4) {
                    return zjpMalformed;
                }
                // A precision nibble of 0 gives 64 one-byte entries, and 1 gives 64 big-endian
                // two-byte entries.
                const std::size_t need = precision == 0 ? 64 : 128;
                if (len - q - 1 < need) {
                    return zjpMalformed;
                }
                for (int i = 0; i < 64; ++i) {
                    D.QTables[id][i] = precision == 0 ? seg[q + 1 + i] : Be16(seg + q + 1 + 2 * i);
                }
                q += 1 + need;
            }
            break;
        }
        case 0xDD:
            if (ls < 4) {
                return zjpMalformed;
            }
            // The restart interval in MCUs; 0 means the scan has no restart markers.
            D.Ri = Be16(seg);
            break;
        case 0xDA: {
            if (ls < 6 || D.Nf == 0) {
                return zjpMalformed;
            }
            D.Ns = seg[0];
            // The length check keeps the three bytes after the component entries inside the
            // segment.
            if (D.Ns < 1 || D.Ns > 4 || 6 + 2 * static_cast<std::size_t>(D.Ns) > ls) {
                return zjpMalformed;
            }
            for (int i = 0; i < D.Ns; ++i) {
                const std::uint8_t* c = seg + 1 + 2 * i;
                int comp = -1;
                // The first frame component with a matching id is taken.
                for (int j = 0; j < D.Nf && comp < 0; ++j) {
                    if (D.Frame[j].Id == c[0]) {
                        comp = j;
                    }
                }
                D.Scan[i].Comp = comp;
                D.Scan[i].Td = c[1] >> 4;
                D.Scan[i].Ta = c[1] & 15;
                if (comp < 0 || D.Scan[i].Td >= 4 || D.Scan[i].Ta >= 4) {
                    return zjpMalformed;
                }
            }
            const std::uint8_t* tail = seg + 1 + 2 * D.Ns;
            // Only a sequential scan is accepted: spectral selection 0..63 with zero approximation
            // bits.
            if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) {
                return zjpMalformed;
            }
            // Parsing stops at the SOS without looking at anything after it.
            return zjpSos;
        }
        default:
            break;
        }
        p = next;
    }
    return zjpMalformed;
}

namespace {

// Rows per slice from the slice exponent: one slice for exponent 0, else slices of
// about 2^(d+6) MCUs, evened out over the scan.
std::int32_t SliceRows(std::int32_t SliceExp, std::int32_t MCUsPerRow, std::int32_t MCURows) {
    // A worked case: SliceExp 4 asks for about 1024 MCUs per slice. With 100 MCUs per row that is
    // 10 rows, so 25 rows need 3 slices, evened out to 9 rows each (9, 9 and 7).
    if (SliceExp == 0) {
        return MCURows;
    }
    std::int64_t per = (std::int64_t{1} << (SliceExp + 6)) / MCUsPerRow;
    per = std::max<std::int64_t>(per, 1);
    const std::int64_t n = (MCURows + per - 1) / per;
    return static_cast<std::int32_t>((MCURows + n - 1) / n);
}

// Puts the Huffman writer back to the start of a scan: no DC prediction, an empty bit buffer and
// restart counting from the first marker.
void ResetRebuild(ZipxJpegDecoder& D) {
    std::fill(std::begin(D.DcPred), std::end(D.DcPred), 0);
    D.BitBuffer = 0;
    D.BitCount = 0;
    D.PendingZero = false;
    D.RstPending = false;
    D.RstIndex = 0;
    D.McuCount = 0;
}

void StartSlice(ZipxJpegDecoder& D) {
    // SlicePending marks a slice whose bytes are still to be written, and the position counters go
    // back to its first block.
    D.SlicePending = true;
    D.Current = nullptr;
    D.K = D.Hc = D.Vc = D.Sc = D.McuCol = D.McuRow = 0;
}

int StartScan(ZipxJpegDecoder& D) {
    // The model's contexts start afresh for each scan.
    ZipxJpegResetContexts(*D.Model);
    // Every quantiser divides in the model: a zero one makes the data undecodable.
    for (int i = 0; i < D.Ns; ++i) {
        const std::uint16_t* q = D.QTables[D.Frame[D.Scan[i].Comp].Tq];
        if (std::find(q, q + 64, 0) != q + 64) {
            return zjMalformed;
        }
    }
    // One buffer of RowsPerSlice MCU rows per scan component is allocated here and reused for
    // every slice of the scan.
    D.RowsPerSlice = SliceRows(D.SliceExp, D.MCUsPerRow, D.MCURows);
    for (int i = 0; i < D.Ns; ++i) {
        const auto& f = D.Frame[D.Scan[i].Comp];
        // For example, 10 MCUs per row, 9 rows per slice and H = V = 2 give 360 blocks, plus one
        // AC sum for each of the 20 block columns.
        const std::uint64_t blocks = static_cast<std::uint64_t>(D.MCUsPerRow) *
                                     static_cast<std::uint64_t>(D.RowsPerSlice) *
                                     static_cast<std::uint64_t>(f.H) * static_cast<std::uint64_t>(f.V);
        const std::uint64_t width =
            static_cast<std::uint64_t>(D.MCUsPerRow) * static_cast<std::uint64_t>(f.H);
        const std::uint64_t bytes = blocks * sizeof(TWinZipJPEGBlock) + width * sizeof(std::int32_t);
        if (!MemoryAllowed(D, bytes)) {
            return zjOutOfMemory;
        }
        try {
            D.Model->Rows[i].resize(static_cast<std::size_t>(blocks));
            D.AcSums[i].assign(static_cast<std::size_t>(width), 0);
        } catch (const std::bad_alloc&) {
            return zjOutOfMemory;
        }
        D.Held += bytes;
        D.RowBase[i] = D.Model->Rows[i].data();
    }
    // ScanActive stays true until the slice holding the last MCU row has been decoded.
    D.ScanActive = true;
    D.RowsDone = 0;
    D.SlicePending = false;
    ResetRebuild(D);
    return zjOk;
}

} // namespace

void ZipxJpegStartRebuild(ZipxJpegDecoder& D) {
    // Rows come from the caller one MCU row at a time, so no buffer is allocated and each slice is
    // a single MCU row.
    D.RowsPerSlice = 1;
    D.RowsDone = 0;
    D.SlicePending = false;
    ResetRebuild(D);
}

void ZipxJpegRebuildMcuRow(ZipxJpegDecoder& D, const TWinZipJPEGBlock* const* Rows, bool LastRow) {
    // RowBase is pointed at the caller's rows, so those rows must stay valid while the row's scan
    // bytes are read. LastRow clears ScanActive so the scan's final padding follows.
    for (int i = 0; i < D.Ns; ++i) {
        D.RowBase[i] = Rows[i];
    }
    D.RowsThisSlice = 1;
    D.ScanActive = !LastRow;
    D.RowsDone += 1;
    StartSlice(D);
}

int ZipxJpegReadBundle(ZipxJpegDecoder& D) {
    // The previous bundle and block rows are released before anything is read.
    FreeBundle(D);
    FreeRows(D);
    std::uint8_t sizes[8];
    if (!ReadInput(D, sizes, 4)) {
        return zjEndOfStream;
    }
    // Two 16-bit little-endian sizes, unpacked then packed. The pair 0xFFFF/0xFFFF escapes to two
    // 32-bit sizes, and a packed size of 0 means the bytes are stored.
    std::uint32_t u = sizes[0] | sizes[1] << 8;
    std::uint32_t p = sizes[2] | sizes[3] << 8;
    if (u == 0xFFFF && p == 0xFFFF) {
        if (!ReadInput(D, sizes, 8)) {
            return zjEndOfStream;
        }
        u = static_cast<std::uint32_t>(sizes[0] | sizes[1] << 8 | sizes[2] << 16) |
            static_cast<std::uint32_t>(sizes[3]) << 24;
        p = static_cast<std::uint32_t>(sizes[4] | sizes[5] << 8 | sizes[6] << 16) |
            static_cast<std::uint32_t>(sizes[7]) << 24;
    }
    try {
        if (p == 0) {
            if (!MemoryAllowed(D, u)) {
                return zjOutOfMemory;
            }
            if (!ReadGrowing(D, D.BundleBytes, u)) {
                FreeBundle(D);
                return zjEndOfStream;
            }
        } else {
            // Packed and unpacked bytes are held at the same time, so both are counted against the
            // limit.
            if (!MemoryAllowed(D, static_cast<std::uint64_t>(u) + p)) {
                return zjOutOfMemory;
            }
            std::vector<std::uint8_t, TUninitialisedAllocator<std::uint8_t>> packed;
            if (!ReadGrowing(D, packed, p)) {
                return zjEndOfStream;
            }
            D.BundleBytes.resize(u);
            // The first property byte is fixed, and the next four carry the derived dictionary
            // size, little-endian.
            std::uint8_t props[LZMA_PROPS_SIZE] = {0x5D};
            const std::uint32_t dict = ZipxJpegLzmaDictSize(u);
            for (int i = 0; i < 4; ++i) {
                props[1 + i] = static_cast<std::uint8_t>(dict >> (8 * i));
            }
            SizeT destLen = u;
            SizeT srcLen = p;
            ELzmaStatus status;
            const SRes res = LzmaDecode(D.BundleBytes.data(), &destLen, packed.data(), &srcLen, props,
                                        LZMA_PROPS_SIZE, LZMA_FINISH_END, &status, &SdkAllocator);
            // LZMA_FINISH_END requires the packed data to end exactly; output shorter than U is
            // also an error.
            if (res != SZ_OK || destLen != u) {
                FreeBundle(D);
                return zjLzmaError;
            }
        }
    } catch (const std::bad_alloc&) {
        FreeBundle(D);
        return zjOutOfMemory;
    }
    D.BundleSize = u;
    // Held counts capacity, which is the amount FreeBundle subtracts.
    D.Held += D.BundleBytes.capacity();

    std::size_t start = 0;
    // In the first bundle any bytes before the first SOI are skipped for parsing, and no SOI means
    // malformed. BundleBytes still holds them, and ZipxJpegDecodeBuffer writes them out.
    if (D.FirstBundle) {
        const std::uint8_t* b = D.BundleBytes.data();
        std::size_t at = 0;
        while (at + 2 <= u && !(b[at] == 0xFF && b[at + 1] == 0xD8)) {
            ++at;
        }
        if (at + 2 > u) {
            return zjMalformed;
        }
        start = at;
        D.FirstBundle = false;
    }
    switch (ZipxJpegParseMarkers(D, D.BundleBytes.data(), D.BundleBytes.size(), start)) {
    case zjpMalformed:
        return zjMalformed;
    case zjpEoi:
        // EOI means the file's last bundle; an SOS goes on to set up the scan.
        D.Finished = true;
        return zjOk;
    case zjpSos:
        break;
    }
    return StartScan(D);
}

int ZipxJpegDecodeSlice(ZipxJpegDecoder& D) {
    TJPEGRec& m = *D.Model;
    // The last slice takes the remaining rows and ends the scan. For example, with 25 rows, 9 rows
    // per slice and 18 done, 18 + 9 >= 25, so 7 rows are taken.
    D.RowsThisSlice = D.RowsPerSlice;
    if (D.RowsDone + D.RowsPerSlice >= D.MCURows) {
        D.RowsThisSlice = D.MCURows - D.RowsDone;
        D.ScanActive = false;
    }
    for (int i = 0; i < D.Ns; ++i) {
        const auto& f = D.Frame[D.Scan[i].Comp];
        const std::uint16_t* q = D.QTables[f.Tq];
        const std::int32_t width = D.MCUsPerRow * f.H;
        const std::int32_t rows = D.RowsThisSlice * f.V;
        // The last block row of the buffer, which serves as the row above for the next slice.
        const std::int32_t lastRow = D.RowsPerSlice * f.V - 1;
        TWinZipJPEGBlock* blocks = m.Rows[i].data();
        // Each scan component's rows in a slice are one coder run on the shared source, started
        // and finished around that component.
        BacInitDecoder(m.Coder, D.Source, &D);
        for (std::int32_t j = 0; j < rows; ++j) {
            TWinZipJPEGBlock* row = blocks + static_cast<std::size_t>(j) * width;
            // The block row above the first one of a slice is the last one of the slice
            // before, still in the buffer (the very row about to be replaced when a slice
            // has one block row).
            const TWinZipJPEGBlock* above = j > 0 ? row - width
                                            : D.RowsDone > 0
                                                ? blocks + static_cast<std::size_t>(lastRow) * width
                                                : nullptr;
            // A failed row is reported as the end of the stream.
            if (!ZipxJpegDecodeRow(m, m.Coder, i, row, above, width, q, D.AcSums[i].data())) {
                return zjEndOfStream;
            }
        }
        BacFinishDecoder(m.Coder);
    }
    D.RowsDone += D.RowsThisSlice;
    // StartSlice sets SlicePending, so ZipxJpegReadScanBytes now writes this slice.
    StartSlice(D);
    return zjOk;
}

namespace {

// Whole bytes of the bit buffer into Buffer, each 0xFF followed by 0x00; a 0x00 that
// does not fit is left pending.
inline void FlushBytes(ZipxJpegDecoder& D, std::uint8_t* Buffer, std::int32_t& Written, std::int32_t Size) {
    // Bytes come from the top of the bit buffer.
    while (D.BitCount >= 8 && Written < Size) {
        D.BitCount -= 8;
        const std::uint8_t byte = static_cast<std::uint8_t>(D.BitBuffer >> D.BitCount);
        Buffer[Written++] = byte;
        if (byte == 0xFF) {
            if (Written < Size) {
                Buffer[Written++] = 0x00;
            } else {
                D.PendingZero = true;
            }
        }
    }
}

// After a block's last item: the next block of the MCU, the next MCU, the next row, or
// the end of the slice (with the scan's final padding after its last slice).
inline void NextBlock(ZipxJpegDecoder& D, std::int32_t H, std::int32_t V) {
    // Block order: H blocks across, then V block rows within a component, then the next scan
    // component, then the next MCU, which is JPEG's interleaved MCU order. McuCount counts MCUs
    // since the last restart.
    D.K = 0;
    if (++D.Hc < H) {
        return;
    }
    D.Hc = 0;
    if (++D.Vc < V) {
        return;
    }
    D.Vc = 0;
    if (++D.Sc < D.Ns) {
        return;
    }
    D.Sc = 0;
    ++D.McuCol;
    ++D.McuCount;
    if (D.McuCol < D.MCUsPerRow) {
        return;
    }
    D.McuCol = 0;
    if (++D.McuRow < D.RowsThisSlice) {
        return;
    }
    // The slice is done; after the scan's last slice the final partial byte is padded.
    D.SlicePending = false;
    if (!D.ScanActive) {
        PadToByte(D);
    }
}

// One item of block B: the DC difference, an AC value with the zeros before it (16
// zeros and more give ZRL), or EOB.
inline void PutItem(ZipxJpegDecoder& D, const TWinZipJPEGBlock& B, const THuffCode* Dc, const THuffCode* Ac) {
    // K is the next coefficient position, and 64 marks the block as done. The DC item is the
    // difference from the scan component's prediction, and EOB goes out once K passes Count.
    if (D.K == 0) {
        PutValue(D, Dc, B.Coef[0] - D.DcPred[D.Sc], 0);
        D.DcPred[D.Sc] = B.Coef[0];
        D.K = 1;
    } else if (B.Count < D.K) {
        PutCode(D, Ac, 0x00);
        D.K = 64;
    } else {
        const std::int32_t s = D.K;
        // At most 15 zeros are skipped. If position K is still zero, PutValue sends value 0 with
        // run 15, which is symbol 0xF0, ZRL. For example, zeros at 1..20 and a value at 21 give a
        // ZRL, K = 17, and then run 4.
        while (D.K < 63 && D.K < s + 15 && B.Coef[D.K] == 0) {
            ++D.K;
        }
        PutValue(D, Ac, B.Coef[D.K], D.K - s);
        ++D.K;
    }
}

// Room that one whole block needs at most: its DC item, at most 63 AC items and ZRLs
// and the EOB, each of up to 32 bits, with the bits still pending; every byte possibly
// followed by a stuffed 0x00.
constexpr std::int32_t WholeBlockRoom = 2 * (65 * 4 + 4);

// The whole-block writer: a bit accumulator held in registers, whole 32-bit words
// written at once unless one of their bytes is 0xFF.
struct TBlockWriter {
    std::uint64_t Bits;
    std::int32_t Count;
    std::uint8_t* Out;

    // A Count above 32 is written out first, so a Put of up to 32 bits never overflows the 64-bit
    // accumulator.
    inline __attribute__((always_inline)) void Put(std::uint32_t Value, std::int32_t N) {
        if (Count > 32) {
            Word();
        }
        Bits = Bits << N | Value;
        Count += N;
    }
    inline __attribute__((always_inline)) void Word() {
        Count -= 32;
        const std::uint32_t w = static_cast<std::uint32_t>(Bits >> Count);
        // A byte of w is 0xFF exactly when the same byte of ~w is zero.
        const std::uint32_t inv = ~w;
        // For example, w = 0x12FF3456 has a zero byte in ~w, so the byte loop writes 12 FF 00 34
        // 56.
        if (((inv - 0x01010101u) & ~inv & 0x80808080u) == 0) {
            Out[0] = static_cast<std::uint8_t>(w >> 24);
            Out[1] = static_cast<std::uint8_t>(w >> 16);
            Out[2] = static_cast<std::uint8_t>(w >> 8);
            Out[3] = static_cast<std::uint8_t>(w);
            Out += 4;
            return;
        }
        for (int shift = 24; shift >= 0; shift -= 8) {
            const std::uint8_t b = static_cast<std::uint8_t>(w >> shift);
            *Out++ = b;
            if (b == 0xFF) {
                *Out++ = 0x00;
            }
        }
    }
};

// Bit n set for every non-zero coefficient n of the block.
inline std::uint64_t NonZeroMask(const TWinZipJPEGBlock& B) {
#if defined(__SSE2__)
    // Each load takes eight 16-bit coefficients. The two comparisons are packed to 16 bytes, and
    // movemask gives one bit per coefficient, zeros set; the result is inverted at the end.
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t zeros = 0;
    for (int i = 0; i < 64; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B.Coef + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B.Coef + i + 8));
        const __m128i packed = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        zeros |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(packed))) << i;
    }
    return ~zeros;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
        mask |= static_cast<std::uint64_t>(B.Coef[i] != 0) << i;
    }
    return mask;
#endif
}

inline __attribute__((always_inline)) std::uint32_t ValueBits(std::int32_t V, std::int32_t& N) {
    const std::uint32_t a = static_cast<std::uint32_t>(V < 0 ? -V : V);
    // N is the magnitude category. For V = -5: a = 5, N = 3, and (0xFFFFFFFB - 1) & 7 = 2, so the
    // bits are 010. V = 0 gives N = 0 and no bits.
    N = a == 0 ? 0 : 32 - __builtin_clz(a);
    // A negative value is sent as V - 1 in its N bits.
    return (static_cast<std::uint32_t>(V) - (V < 0 ? 1u : 0u)) & ((std::uint32_t{1} << N) - 1);
}

// The items of a whole block, as PutItem would give them one by one: the DC difference,
// then each non-zero AC coefficient with the zeros before it (ZRL for every 16), then
// EOB unless the last coefficient is non-zero. Count is the last non-zero position in
// every block the decoder makes, so the mask of non-zero coefficients says the same.
inline void PutBlock(TBlockWriter& W, const TWinZipJPEGBlock& B, std::int32_t& DcPred, const THuffCode* Dc,
                     const THuffCode* Ac) {
    std::int32_t n;
    const std::uint32_t dcBits = ValueBits(B.Coef[0] - DcPred, n);
    DcPred = B.Coef[0];
    const THuffCode& dc = Dc[n];
    // The code and its value bits go in one Put, with the code shifted above the n value bits.
    W.Put(dc.Code << n | dcBits, static_cast<std::int32_t>(dc.Length) + n);
    // Bit 0, the DC coefficient, is removed so only AC positions remain.
    std::uint64_t mask = NonZeroMask(B) & ~std::uint64_t{1};
    std::int32_t next = 1;
    while (mask != 0) {
        const std::int32_t k = __builtin_ctzll(mask);
        mask &= mask - 1;
        std::int32_t run = k - next;
        // Each full 16 zeros before a value costs one ZRL.
        while (run >= 16) {
            W.Put(Ac[0xF0].Code, static_cast<std::int32_t>(Ac[0xF0].Length));
            run -= 16;
        }
        const std::uint32_t bits = ValueBits(B.Coef[k], n);
        const THuffCode& ac = Ac[run * 16 + n];
        W.Put(ac.Code << n | bits, static_cast<std::int32_t>(ac.Length) + n);
        next = k + 1;
    }
    // next is 64 only when coefficient 63 is non-zero; then no EOB is sent, as in PutItem.
    if (next < 64) {
        W.Put(Ac[0].Code, static_cast<std::int32_t>(Ac[0].Length));
    }
}

// Whole blocks while the buffer has room for one, up to the next restart marker or the
// end of the slice. Returns the bytes written.
std::int32_t PutBlocks(ZipxJpegDecoder& D, std::uint8_t* Buffer, std::int32_t Size) {
    TBlockWriter w{D.BitBuffer, D.BitCount, Buffer};
    std::uint8_t* const end = Buffer + Size;
    // Stops at a restart boundary so ZipxJpegReadScanBytes can pad and write the marker.
    while (D.SlicePending && end - w.Out >= WholeBlockRoom && !(D.Ri != 0 && D.McuCount == D.Ri)) {
        const auto& sc = D.Scan[D.Sc];
        const auto& f = D.Frame[sc.Comp];
        const TWinZipJPEGBlock* b = RowBlock(D, D.Sc, D.McuRow * f.V + D.Vc, D.McuCol * f.H + D.Hc);
        PutBlock(w, *b, D.DcPred[D.Sc], D.Huff[0][sc.Td], D.Huff[1][sc.Ta]);
        // The end of the scan pads the bits pending: at most 32 may be.
        if (w.Count > 32) {
            w.Word();
        }
        // The bit state goes back into D before NextBlock, because the scan's final PadToByte
        // works on D's fields.
        D.BitBuffer = w.Bits;
        D.BitCount = w.Count;
        NextBlock(D, f.H, f.V);
        w.Bits = D.BitBuffer;
        w.Count = D.BitCount;
    }
    D.BitBuffer = w.Bits;
    D.BitCount = w.Count;
    // Cleared so the item path fetches its block again.
    D.Current = nullptr;
    return static_cast<std::int32_t>(w.Out - Buffer);
}

} // namespace

std::int32_t ZipxJpegReadScanBytes(ZipxJpegDecoder& D, std::uint8_t* Buffer, std::int32_t Size) {
    // Each pass does the first applicable step: a pending stuffed zero, whole bytes, a restart
    // marker, the padding before a restart, the end of the slice, whole blocks, or a single item.
    // Fewer than Size bytes come back only when no pending slice is left.
    std::int32_t written = 0;
    while (written < Size) {
        if (D.PendingZero) {
            Buffer[written++] = 0x00;
            D.PendingZero = false;
            continue;
        }
        if (D.BitCount >= 8) {
            FlushBytes(D, Buffer, written, Size);
            continue;
        }
        if (D.RstPending) {
            // The 0xFF is written directly so it gets no stuffed zero. The marker byte passes
            // through the bit buffer, and RstIndex wraps from 7 to 0.
            Buffer[written++] = 0xFF;
            PutBits(D, 0xD0u + static_cast<std::uint32_t>(D.RstIndex), 8);
            D.RstIndex = (D.RstIndex + 1) & 7;
            D.McuCount = 0;
            // DC predictions restart at zero after every restart marker.
            std::fill(std::begin(D.DcPred), std::end(D.DcPred), 0);
            D.RstPending = false;
            continue;
        }
        // No marker follows the scan's last MCU. For example, with Ri = 4 and 8 MCUs, one marker
        // comes after MCU 4 and none after MCU 8.
        if (D.Ri != 0 && D.McuCount == D.Ri && (D.SlicePending || D.ScanActive)) {
            PadToByte(D);
            D.RstPending = true;
            continue;
        }
        if (!D.SlicePending) {
            break;
        }
        // The fast path is taken only at the start of a block, with room for the worst case.
        if (D.K == 0 && Size - written >= WholeBlockRoom) {
            written += PutBlocks(D, Buffer + written, Size - written);
            continue;
        }
        // Item by item near the end of the buffer.
        const auto& sc = D.Scan[D.Sc];
        const auto& f = D.Frame[sc.Comp];
        if (D.K == 0 || D.Current == nullptr) {
            D.Current = RowBlock(D, D.Sc, D.McuRow * f.V + D.Vc, D.McuCol * f.H + D.Hc);
        }
        PutItem(D, *D.Current, D.Huff[0][sc.Td], D.Huff[1][sc.Ta]);
        FlushBytes(D, Buffer, written, Size);
        if (D.K == 64) {
            NextBlock(D, f.H, f.V);
        }
    }
    return written;
}

int ZipxJpegDecodeBuffer(const std::uint8_t* Data, std::size_t Size,
                         const std::function<bool(const std::uint8_t*, std::size_t)>& Output) {
    // Serves the whole stream from memory through the read callback and hands each bundle and each
    // run of scan bytes to Output. Output returning false gives zjEndOfStream; otherwise the last
    // status is returned, zjOk once the EOI bundle is reached.
    struct TMemory {
        const std::uint8_t* Data;
        std::size_t Left;
    } mem{Data, Size};
    auto read = [](void*, void* Arg, std::uint8_t* Buffer, std::int32_t Count) -> std::int32_t {
        auto& m = *static_cast<TMemory*>(Arg);
        // A negative Count is taken as 0, and an exhausted buffer returns 0, which ends the stream
        // for Refill.
        const std::size_t n = std::min<std::size_t>(m.Left, static_cast<std::size_t>(std::max(Count, 0)));
        if (n > 0) {
            std::memcpy(Buffer, m.Data, n);
        }
        m.Data += n;
        m.Left -= n;
        return static_cast<std::int32_t>(n);
    };
    std::unique_ptr<ZipxJpegDecoder> d = ZipxJpegDecoderCreate(read, &mem, nullptr);
    if (!d) {
        return zjOutOfMemory;
    }
    int rc = ZipxJpegReadStreamHeader(*d);
    std::vector<std::uint8_t> piece(65536);
    while (rc == zjOk) {
        rc = ZipxJpegReadBundle(*d);
        if (rc != zjOk) {
            break;
        }
        if (d->BundleSize > 0 && !Output(d->BundleBytes.data(), d->BundleSize)) {
            return zjEndOfStream;
        }
        if (ZipxJpegDecoderFinished(*d)) {
            break;
        }
        while (rc == zjOk && ZipxJpegHasSlices(*d)) {
            rc = ZipxJpegDecodeSlice(*d);
            while (rc == zjOk && ZipxJpegHasScanBytes(*d)) {
                const std::int32_t n =
                    ZipxJpegReadScanBytes(*d, piece.data(), static_cast<std::int32_t>(piece.size()));
                if (n > 0 && !Output(piece.data(), static_cast<std::size_t>(n))) {
                    return zjEndOfStream;
                }
            }
        }
    }
    return rc;
}

} // namespace vesk
