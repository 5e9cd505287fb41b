// A stream that presents a byte range of another stream as a stream of its own.
#pragma once

#include "Classes.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace vesk {

class TGpStreamWindow : public TStream {
public:
    // The range [First, Last) of Base; Base must outlive the window.
    TGpStreamWindow(TStream& Base, std::int64_t First, std::int64_t Last)
        : FBase(Base), FFirst(First), FLast(Last < First ? First : Last) {}
    // The same over a stream the window keeps alive itself.
    TGpStreamWindow(std::shared_ptr<TStream> Base, std::int64_t First, std::int64_t Last)
        : TGpStreamWindow(*Base, First, Last) {
        FOwned = std::move(Base);
    }
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        const std::int64_t left = FLast - FFirst - FPos;
        if (Count <= 0 || left <= 0) {
            return 0;
        }
        FBase.SetPosition(FFirst + FPos);
        const std::int64_t n = FBase.Read(Buffer, Count < left ? Count : left);
        FPos += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
        std::int64_t p = Origin == soBeginning ? Offset : Origin == soCurrent ? FPos + Offset : GetSize() + Offset;
        FPos = p < 0 ? 0 : p;
        return FPos;
    }
    std::int64_t GetSize() override { return FLast - FFirst; }

private:
    std::shared_ptr<TStream> FOwned;
    TStream& FBase;
    std::int64_t FFirst, FLast;
    std::int64_t FPos = 0;
};

} // namespace vesk
