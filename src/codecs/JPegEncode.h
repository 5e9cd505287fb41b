// The coefficient model of the Zipx JPEG method: one 8x8 block of quantised DCT
// coefficients becomes a sequence of binary decisions, each coded in a context chosen
// from the neighbouring blocks (above and left), the quantisation table and the
// coefficients of the block already coded. The encoder and the decoder take the same
// steps; the decoder fills the block in as it goes.
#pragma once

#include "BAC.h"
#include "rtl/SysUtils.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vesk {

// One block: coefficients in zig-zag order, and the zig-zag position of the last
// non-zero AC coefficient (0 when all AC coefficients are 0).
struct TWinZipJPEGBlock {
    std::int16_t Coef[64];
    std::uint8_t Count;
};
// Large blocks that a codec fills once, on memory of huge pages where the system offers
// them: first touching a whole picture's worth of small pages costs as much as a third
// of the decoding. Freed with LargeBlockFree.
void* LargeBlockAlloc(std::size_t Bytes);
// The same without raising: null when the memory is not there.
void* LargeBlockTryAlloc(std::size_t Bytes) noexcept;
// A freed block is kept for the next one of about its size until this is called;
// callers call it when a run of entries ends.
void LargeBlockFree(void* Block, std::size_t Bytes) noexcept;
// Hands every freed block back to the system.
void LargeBlockRelease() noexcept;
// Calls LargeBlockRelease when a run of entries ends, however it ends.
struct TLargeBlockRun {
    TLargeBlockRun() = default;
    TLargeBlockRun(const TLargeBlockRun&) = delete;
    TLargeBlockRun& operator=(const TLargeBlockRun&) = delete;
    ~TLargeBlockRun() { LargeBlockRelease(); }
};

// Leaves new elements uninitialised (block rows and bundles are written before they are
// read, and zeroing them first would cost as much again) and takes large blocks from
// LargeBlockAlloc.
template <class T> struct TUninitialisedAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = TUninitialisedAllocator<U>; };
    TUninitialisedAllocator() = default;
    template <class U> TUninitialisedAllocator(const TUninitialisedAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(LargeBlockAlloc(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { LargeBlockFree(p, n * sizeof(T)); }
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... Args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(Args)...);
    }
};

// Block rows of one component.
using TWinZipJPEGBlocks = std::vector<TWinZipJPEGBlock, TUninitialisedAllocator<TWinZipJPEGBlock>>;

// The contexts of one component: the model's nine arrays hold four of these side by
// side, context i of component c in array X being X[c * (its count per component) + i]
// in the model's terms. Kept together per component, with the component's quantisers
// and their reciprocals, so that coding a block needs one base address.
struct TComponentContexts {
    BacContext CountCtx[819];
    BacContext ZeroCtx[1116];
    BacContext BigCtx[2205];
    BacContext AcLenCtx[2187];
    BacContext AcBitCtx[273];
    BacContext AcSignCtx[162];
    BacContext DcLenCtx[130];
    BacContext DcBitCtx[182];
    BacContext DcSignCtx[8];
    // The quantisation table last used and the reciprocals that turn its divisions into
    // multiplications.
    std::uint16_t Q[64] = {};
    std::uint64_t Recip[64] = {};
};

// The model state: the coder, the contexts and the decoder's block-row buffers.
struct TJPEGRec {
    TWinZipJPEGArithmeticRec Coder;
    TComponentContexts Components[4];
    BacContext BypassCtx;
    TWinZipJPEGBlocks Rows[4];
};

// A block value the model cannot represent (an AC magnitude above 16,385, a DC
// difference of 32,768 or more), or a quantiser of 0 used as a divisor.
class EJpegModelError : public Exception {
public:
    using Exception::Exception;
};

// Zig-zag tables: the natural (row-major) index of each zig-zag position and back.
// Defined here so that loops over them unroll into fixed offsets.
inline constexpr std::uint8_t ZigZagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

inline constexpr std::uint8_t NaturalToZigZag[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

// Gives every context of the nine arrays its fresh state and sets the bypass context.
void ZipxJpegInitModel(TJPEGRec& Model);
// Resets the nine context arrays (not the coder) at the start of a scan.
void ZipxJpegResetContexts(TJPEGRec& Model);

// Codes one block of component c (0..3). Above and Left are the neighbouring blocks of
// the same component or null; Q is the component's quantisation table in zig-zag
// order, with no zero value (callers check). The encoder's block carries its Count; it
// raises EJpegModelError for values out of range. The decoder fills Coef and Count.
void ZipxJpegEncodeBlock(TJPEGRec& Model, int c, const TWinZipJPEGBlock& Block, const TWinZipJPEGBlock* Above,
                         const TWinZipJPEGBlock* Left, const std::uint16_t* Q);
void ZipxJpegDecodeBlock(TJPEGRec& Model, int c, TWinZipJPEGBlock& Block, const TWinZipJPEGBlock* Above,
                         const TWinZipJPEGBlock* Left, const std::uint16_t* Q);

// A block row at a time, with the coder's state in registers across the row; the same
// decisions as block by block. Coder is the coder of the component's segment. Above is
// the block row above (null for none; it may be Row itself when the row above is about
// to be overwritten). Sums holds the AC magnitude sums of the blocks of the row above
// (Width entries) and is left with those of this row, so that no neighbour's sum is
// taken twice.
//
// The encoder calls AfterBlock (when given) after each block; when it returns true the
// row stops there. Returns the number of blocks coded. Raises EJpegModelError for values
// out of range.
std::int32_t ZipxJpegEncodeRow(TJPEGRec& Model, TWinZipJPEGArithmeticRec& Coder, int c,
                               const TWinZipJPEGBlock* Row, const TWinZipJPEGBlock* Above, std::int32_t Width,
                               const std::uint16_t* Q, std::int32_t* Sums, bool (*AfterBlock)(void* Arg),
                               void* Arg);
// The decoder fills Row in; it stops after the first block in which the coder ran out of
// input and returns false.
bool ZipxJpegDecodeRow(TJPEGRec& Model, TWinZipJPEGArithmeticRec& Coder, int c, TWinZipJPEGBlock* Row,
                       const TWinZipJPEGBlock* Above, std::int32_t Width, const std::uint16_t* Q,
                       std::int32_t* Sums);

// Shared quantities, exposed for tests.
std::int32_t ZipxJpegBitLength(std::int64_t x);
std::int32_t ZipxJpegBandMagnitude(int z, const TWinZipJPEGBlock& X);
std::int64_t ZipxJpegPredictMagnitude(int z, const TWinZipJPEGBlock& A, const TWinZipJPEGBlock& B,
                                      const std::uint16_t* Q);
std::int64_t ZipxJpegPredictEdge(int z, const TWinZipJPEGBlock& C, const TWinZipJPEGBlock& Above,
                                 const TWinZipJPEGBlock& Left, const std::uint16_t* Q);
std::int32_t ZipxJpegPredictDc(const TWinZipJPEGBlock& C, const TWinZipJPEGBlock* Above,
                               const TWinZipJPEGBlock* Left, const std::uint16_t* Q);

} // namespace vesk
