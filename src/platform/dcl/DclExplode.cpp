// Explode: decodes a DCL implode stream. Every count and distance taken from the stream
// is checked before it is used; a stream that ends early or copies from before its own
// start ends the call with an error, never with bytes made up.
#include "DclCodes.h"
#include "DclLib.h"

#include <cstring>
#include <memory>
#include <new>

namespace vesk {
namespace {

using namespace dcl;

constexpr std::uint32_t InputSize = 4096;
constexpr std::uint32_t Window = 4096; // the largest dictionary
// Output collects here; once it passes FlushAt, all but the last Window bytes go out.
constexpr std::uint32_t FlushAt = 2 * Window;
constexpr std::uint32_t OutputSize = FlushAt + MaxCopy + 1;

class TExploder {
public:
    TExploder(TDclReadFunc ReadBuf, TDclWriteFunc WriteBuf, void* Param)
        : FRead(ReadBuf), FWrite(WriteBuf), FParam(Param) {}

    std::uint32_t Run() {
        std::uint32_t header[2];
        for (auto& h : header) {
            if (!Need(8)) {
                return DclErrAbort;
            }
            h = Take(8);
        }
        if (header[0] != DclBinary && header[0] != DclAscii) {
            return DclErrMode;
        }
        const bool codedLiterals = header[0] == DclAscii;
        if (header[1] < 4 || header[1] > 6) {
            return DclErrDictSize;
        }
        const unsigned dictBits = header[1];

        for (;;) {
            if (!Need(1)) {
                return DclErrAbort;
            }
            if (Take(1) == 0) {
                if (codedLiterals) {
                    int literal = 0;
                    if (!Decode(LiteralDecode, literal)) {
                        return DclErrAbort;
                    }
                    Put(static_cast<std::uint8_t>(literal));
                    continue;
                }
                if (!Need(8)) {
                    return DclErrAbort;
                }
                Put(static_cast<std::uint8_t>(Take(8)));
                continue;
            }
            int symbol = 0;
            if (!Decode(LengthDecode, symbol)) {
                return DclErrAbort;
            }
            unsigned length = LengthBase[symbol];
            if (const unsigned extra = LengthExtra[symbol]; extra > 0) {
                if (!Need(extra)) {
                    return DclErrAbort;
                }
                length += Take(extra);
            }
            if (length == EndMark) {
                Flush(FPos);
                return DclOk;
            }
            int high = 0;
            if (!Decode(DistanceDecode, high)) {
                return DclErrAbort;
            }
            const unsigned lowBits = length == MinCopy ? ShortCopyLowBits : dictBits;
            if (!Need(lowBits)) {
                return DclErrAbort;
            }
            const std::uint32_t distance =
                ((static_cast<std::uint32_t>(high) << lowBits) | Take(lowBits)) + 1;
            if (distance > FProduced) {
                return DclErrData;
            }
            // The window keeps at least the last 4096 bytes, and no distance is longer.
            std::uint8_t* dst = FOut.get() + FPos;
            const std::uint8_t* src = dst - distance;
            for (unsigned i = 0; i < length; ++i) {
                dst[i] = src[i]; // byte by byte: a copy may overlap its own output
            }
            FPos += length;
            FProduced += length;
            if (FPos >= FlushAt) {
                Slide();
            }
        }
    }

    bool Allocate() {
        FOut.reset(new (std::nothrow) std::uint8_t[OutputSize]);
        return FOut != nullptr;
    }

private:
    void Put(std::uint8_t b) {
        FOut[FPos++] = b;
        ++FProduced;
        if (FPos >= FlushAt) {
            Slide();
        }
    }

    // Hands everything but the last Window bytes to the caller and keeps those.
    void Slide() {
        const std::uint32_t out = FPos - Window;
        Flush(out);
        std::memmove(FOut.get(), FOut.get() + out, Window);
        FPos = Window;
    }

    void Flush(std::uint32_t Count) {
        if (Count > 0) {
            FWrite(FOut.get(), Count, FParam);
        }
    }

    // Makes Count (at most 25) bits available; false when the input has ended first.
    bool Need(unsigned Count) {
        while (FBitCount < Count) {
            if (FInPos == FInLen) {
                if (FInputEnded) {
                    return false;
                }
                const std::uint32_t got = FRead(FIn, InputSize, FParam);
                if (got == 0 || got > InputSize) {
                    FInputEnded = true;
                    return false;
                }
                FInPos = 0;
                FInLen = got;
            }
            FBits |= static_cast<std::uint32_t>(FIn[FInPos++]) << FBitCount;
            FBitCount += 8;
        }
        return true;
    }

    std::uint32_t Take(unsigned Count) {
        const std::uint32_t v = FBits & ((1u << Count) - 1);
        FBits >>= Count;
        FBitCount -= Count;
        return v;
    }

    // Reads one prefix code through a table indexed by its longest code's bits. Near the
    // end of the input fewer bits may remain, which is fine as long as the code itself
    // is complete.
    template <std::size_t N>
    bool Decode(const std::array<TDecodeEntry, N>& Table, int& Symbol) {
        static_assert((N & (N - 1)) == 0, "a decoding table covers every value of its index bits");
        unsigned indexBits = 0;
        while ((std::size_t{1} << indexBits) < N) {
            ++indexBits;
        }
        if (!Need(indexBits)) {
            if (FBitCount == 0) {
                return false;
            }
        }
        const TDecodeEntry& e = Table[FBits & (N - 1)];
        if (e.Len == 0 || e.Len > FBitCount) {
            return false;
        }
        Symbol = e.Symbol;
        Take(e.Len);
        return true;
    }

    TDclReadFunc FRead;
    TDclWriteFunc FWrite;
    void* FParam;
    std::uint8_t FIn[InputSize];
    std::uint32_t FInPos = 0;
    std::uint32_t FInLen = 0;
    bool FInputEnded = false;
    std::uint32_t FBits = 0;
    unsigned FBitCount = 0;
    std::unique_ptr<std::uint8_t[]> FOut;
    std::uint32_t FPos = 0;
    std::uint64_t FProduced = 0;
};

} // namespace

std::uint32_t DclExplode(TDclReadFunc ReadBuf, TDclWriteFunc WriteBuf, void* /*WorkBuf*/,
                         void* Param) noexcept {
    if (ReadBuf == nullptr || WriteBuf == nullptr) {
        return DclErrAbort;
    }
    auto exploder = std::unique_ptr<TExploder>(new (std::nothrow) TExploder(ReadBuf, WriteBuf, Param));
    if (!exploder || !exploder->Allocate()) {
        return DclErrMemory;
    }
    return exploder->Run();
}

} // namespace vesk
