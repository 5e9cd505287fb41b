#include "deflate64/ScoLibrary.h"

#include "deflate64/Deflate64.h"

#include <new>

namespace vesk {

namespace {

class TScoFormatObject final : public IScoCompressData {
public:
    TScoFormatObject(TScoFormat Format, std::int32_t Level) : FFormat(Format), FLevel(Level) {}
    TScoResult SetLevel(std::int32_t Level) override {
        const std::int32_t lowest = FFormat == TScoFormat::BZip2 ? 1 : 0;
        if (Level < lowest || Level > 9) {
            return ScoInvalidArg;
        }
        FLevel = Level;
        return ScoOk;
    }
    std::int32_t Level() const override { return FLevel; }
    TScoFormat Format() const override { return FFormat; }

private:
    TScoFormat FFormat;
    std::int32_t FLevel;
};

class TScoStreamCompressor final : public IScoStreamCompressor {
public:
    TScoResult SetFormat(std::shared_ptr<IScoCompressData> Format) override {
        if (!Format) {
            return ScoInvalidArg;
        }
        FFormat = std::move(Format);
        return ScoOk;
    }

    TScoResult Compress(const std::uint8_t* Src, std::uint32_t SrcLen, bool EndOfData,
                        std::vector<std::uint8_t>& Dst) override {
        if (!FFormat || FFormat->Format() != TScoFormat::Deflate64) {
            return ScoNotImpl;
        }
        try {
            // Takes effect when a stream starts; the open one keeps its level.
            FEncoder.SetLevel(FFormat->Level());
            FEncoder.Compress(Src, SrcLen, EndOfData, Dst);
            return ScoOk;
        } catch (const std::bad_alloc&) {
            FEncoder.Reset();
            return ScoOutOfMemory;
        } catch (...) {
            FEncoder.Reset();
            return ScoFail;
        }
    }

    TScoResult Decompress(const std::uint8_t* Src, std::uint32_t SrcLen, bool EndOfData,
                          std::vector<std::uint8_t>& Dst) override {
        if (!FFormat || FFormat->Format() != TScoFormat::Deflate64) {
            return ScoNotImpl;
        }
        try {
            FDecoder.Decompress(Src, SrcLen, EndOfData, Dst, FLimit, FCallLimit == 0 ? SIZE_MAX : FCallLimit);
            if (EndOfData && !FDecoder.OutputPending()) {
                FLimit = UINT64_MAX;
                FCallLimit = 0;
            }
            return ScoOk;
        } catch (const std::bad_alloc&) {
            ResetDecoder();
            return ScoOutOfMemory;
        } catch (...) {
            ResetDecoder();
            return ScoFail;
        }
    }

    TScoResult SetOutputLimit(std::uint64_t Limit) override {
        FLimit = Limit;
        return ScoOk;
    }

    TScoResult SetCallOutputLimit(std::uint32_t Limit) override {
        FCallLimit = Limit;
        return ScoOk;
    }

    bool OutputPending() const override { return FDecoder.OutputPending(); }

    TScoResult Reset() override {
        FEncoder.Reset();
        ResetDecoder();
        return ScoOk;
    }

private:
    void ResetDecoder() noexcept {
        FDecoder.Reset();
        FLimit = UINT64_MAX;
        FCallLimit = 0;
    }

    std::shared_ptr<IScoCompressData> FFormat;
    TDeflate64Encoder FEncoder;
    TDeflate64Decoder FDecoder;
    std::uint64_t FLimit = UINT64_MAX;
    std::uint32_t FCallLimit = 0;
};

} // namespace

bool ScoLoadLibrary(const std::string&) {
    return true;
}

std::shared_ptr<IScoStreamCompressor> ScoCreateStreamCompressor() {
    try {
        return std::make_shared<TScoStreamCompressor>();
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<IScoCompressData> ScoCreateFormat(TScoFormat Format) {
    try {
        return std::make_shared<TScoFormatObject>(Format, Format == TScoFormat::BZip2 ? 9 : 6);
    } catch (...) {
        return nullptr;
    }
}

} // namespace vesk
