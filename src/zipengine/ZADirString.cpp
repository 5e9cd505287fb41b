#include "ZADirString.h"

#include <algorithm>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>
#include <sys/mman.h>

namespace vesk {

namespace {

void CheckLength(std::size_t Size) {
    if (Size > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("entry text too long");
    }
}

} // namespace

void TDirString::Fill(char* Block, std::string_view Text) noexcept {
    const std::size_t header = HeaderSize(Text.size());
    std::memmove(Block + header, Text.data(), Text.size());
    if (header == 1) {
        Block[0] = static_cast<char>(Text.size());
    } else {
        const auto n = static_cast<std::uint32_t>(Text.size());
        Block[0] = static_cast<char>(LongLength);
        std::memcpy(Block + 1, &n, sizeof n);
    }
    Block[header + Text.size()] = '\0';
}

void TDirString::Release() noexcept {
    if ((FBlock & OwnBlock) != 0) {
        ::operator delete(Block());
    }
    FBlock = 0;
}

void TDirString::Assign(std::string_view S) {
    if (S.empty()) {
        Release();
        return;
    }
    CheckLength(S.size());
    if (Fits(S)) {
        Fill(Block(), S);
        return;
    }
    auto* block = static_cast<char*>(::operator new(BlockSize(S.size())));
    Fill(block, S); // before the old block goes: S may lie in it
    Release();
    FBlock = reinterpret_cast<std::uintptr_t>(block) | OwnBlock;
}

std::ostream& operator<<(std::ostream& Out, const TDirString& S) {
    return Out << S.view();
}

// --- TDirBlock -------------------------------------------------------------------------------

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

} // namespace

TDirBlock::TDirBlock(std::size_t Bytes) : FData(nullptr), FSize(Bytes), FMapped(Bytes >= MappedFrom) {
    if (!FMapped) {
        FData = ::operator new(Bytes);
        return;
    }
    FSize = (Bytes + HugePage - 1) / HugePage * HugePage;
    FData = ::mmap(nullptr, FSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (FData == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // Only advice: where huge pages are off, the block works as it is.
    ::madvise(FData, FSize, MADV_HUGEPAGE);
}

TDirBlock::~TDirBlock() {
    if (FMapped) {
        ::munmap(FData, FSize);
    } else {
        ::operator delete(FData);
    }
}

// --- TDirTextArena ------------------------------------------------------------------------

char* TDirTextArena::Take(std::size_t Size) {
    // Even sizes keep every block at an even address: the low bit marks own blocks.
    Size = (Size + 1) & ~std::size_t{1};
    if (Size > FLeft) {
        // A text larger than a quarter of the chunks gets a chunk to itself, so that
        // the space left in the current one is not lost.
        const bool alone = Size > FChunkSize / 4;
        const std::size_t chunk = alone ? Size : FChunkSize;
        FChunks.push_back(std::make_unique<TDirBlock>(chunk));
        FReserved += chunk;
        char* p = static_cast<char*>(FChunks.back()->Data());
        if (alone) {
            return p;
        }
        FNext = p;
        FLeft = chunk;
        FChunkSize = std::min(FChunkSize * 2, LargestChunk);
    }
    char* p = FNext;
    FNext += Size;
    FLeft -= Size;
    return p;
}

void TDirTextArena::Store(TDirString& Target, std::string_view S) {
    if (S.empty()) {
        Target.Release();
        return;
    }
    CheckLength(S.size());
    if (Target.Fits(S)) {
        TDirString::Fill(Target.Block(), S);
        return;
    }
    char* block = Take(TDirString::BlockSize(S.size()));
    TDirString::Fill(block, S);
    Target.Release();
    Target.FBlock = reinterpret_cast<std::uintptr_t>(block);
}

void TDirTextArena::Reset() noexcept {
    FChunks.clear();
    FChunks.shrink_to_fit();
    FNext = nullptr;
    FLeft = 0;
    FChunkSize = FirstChunk;
    FReserved = 0;
}

} // namespace vesk
