// The text of a directory entry (its name or its comment), the arena a directory
// keeps such texts in, and the blocks of memory a directory's storage is made of.
//
// A directory of a million entries must not cost a million heap blocks: an entry held
// by a directory keeps its texts in the directory's arena, and a TDirString is one
// word that points at them. An entry on its own (a copy, or one being built) keeps its
// text in a block of its own. Either way the text reads like a constant std::string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class TDirTextArena;

// A block of memory for a directory's bulk storage. Large blocks are mapped from the
// system directly and asked for huge pages: a directory of a million entries then
// costs a few hundred page faults instead of tens of thousands, which is most of the
// time it takes to read it.
class TDirBlock {
public:
    // At least Bytes bytes, aligned for any object.
    explicit TDirBlock(std::size_t Bytes);
    ~TDirBlock();
    TDirBlock(const TDirBlock&) = delete;
    TDirBlock& operator=(const TDirBlock&) = delete;

    void* Data() const noexcept { return FData; }
    std::size_t Size() const noexcept { return FSize; }

    // From this size on, blocks are mapped.
    static constexpr std::size_t MappedFrom = std::size_t{4} << 20;

private:
    void* FData;
    std::size_t FSize;
    bool FMapped;
};

class TDirString {
public:
    using size_type = std::size_t;
    using const_iterator = const char*;
    using iterator = const char*;
    static constexpr size_type npos = std::string_view::npos;

    TDirString() noexcept = default;
    TDirString(std::string_view S) { Assign(S); }
    TDirString(const std::string& S) { Assign(S); }
    TDirString(const char* S) { Assign(S); }
    // A copy always owns its text, so that it outlives the directory it came from.
    TDirString(const TDirString& Other) { Assign(Other.view()); }
    TDirString(TDirString&& Other) noexcept : FBlock(Other.FBlock) { Other.FBlock = 0; }
    ~TDirString() { Release(); }

    TDirString& operator=(const TDirString& Other) {
        Assign(Other.view());
        return *this;
    }
    TDirString& operator=(TDirString&& Other) noexcept {
        if (this != &Other) {
            Release();
            FBlock = Other.FBlock;
            Other.FBlock = 0;
        }
        return *this;
    }
    TDirString& operator=(std::string_view S) {
        Assign(S);
        return *this;
    }
    TDirString& operator=(const std::string& S) {
        Assign(S);
        return *this;
    }
    TDirString& operator=(const char* S) {
        Assign(S);
        return *this;
    }

    // Replaces the text. It is written over the old one when that is long enough (the
    // block, in the arena or not, belongs to this string alone); else it takes a block
    // of its own.
    void Assign(std::string_view S);
    void clear() noexcept { Release(); }

    size_type size() const noexcept { return FBlock == 0 ? 0 : Length(); }
    size_type length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    // Always followed by a NUL.
    const char* data() const noexcept { return FBlock == 0 ? "" : Text(); }
    const char* c_str() const noexcept { return data(); }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    char operator[](size_type I) const noexcept { return data()[I]; }
    char front() const noexcept { return data()[0]; }
    char back() const noexcept { return data()[size() - 1]; }

    std::string_view view() const noexcept { return {data(), size()}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }

    std::string substr(size_type Pos = 0, size_type Count = npos) const { return str().substr(Pos, Count); }
    size_type find(std::string_view S, size_type Pos = 0) const noexcept { return view().find(S, Pos); }
    size_type find(char C, size_type Pos = 0) const noexcept { return view().find(C, Pos); }
    size_type rfind(std::string_view S, size_type Pos = npos) const noexcept { return view().rfind(S, Pos); }
    size_type rfind(char C, size_type Pos = npos) const noexcept { return view().rfind(C, Pos); }
    int compare(std::string_view S) const noexcept { return view().compare(S); }
    bool starts_with(std::string_view S) const noexcept { return view().starts_with(S); }
    bool ends_with(std::string_view S) const noexcept { return view().ends_with(S); }

    // Whether the text lies in a directory's arena rather than in a block of its own.
    bool InArena() const noexcept { return FBlock != 0 && (FBlock & OwnBlock) == 0; }

    friend bool operator==(const TDirString& A, const TDirString& B) noexcept { return A.view() == B.view(); }
    friend bool operator==(const TDirString& A, std::string_view B) noexcept { return A.view() == B; }
    friend bool operator==(const TDirString& A, const std::string& B) noexcept { return A.view() == B; }
    friend bool operator==(const TDirString& A, const char* B) noexcept { return A.view() == B; }
    friend auto operator<=>(const TDirString& A, const TDirString& B) noexcept {
        return A.view() <=> B.view();
    }
    friend auto operator<=>(const TDirString& A, std::string_view B) noexcept { return A.view() <=> B; }

    friend std::string operator+(const TDirString& A, std::string_view B) {
        std::string s(A.view());
        s += B;
        return s;
    }
    friend std::string operator+(const TDirString& A, const char* B) { return A + std::string_view(B); }
    friend std::string operator+(const TDirString& A, const std::string& B) {
        return A + std::string_view(B);
    }
    friend std::string operator+(const TDirString& A, char B) {
        std::string s(A.view());
        s += B;
        return s;
    }
    friend std::string operator+(std::string_view A, const TDirString& B) {
        std::string s(A);
        s += B.view();
        return s;
    }
    friend std::string operator+(const char* A, const TDirString& B) { return std::string_view(A) + B; }
    friend std::string operator+(const std::string& A, const TDirString& B) {
        return std::string_view(A) + B;
    }

private:
    friend class TDirTextArena;

    // A block is the text's length, the text and a NUL. The length takes one byte
    // below 255, else a byte 255 and 32 bits. Blocks of their own are marked by the
    // low bit of the word; arena blocks lie at even addresses.
    static constexpr std::uintptr_t OwnBlock = 1;
    static constexpr unsigned char LongLength = 255;

    static std::size_t HeaderSize(std::size_t Length) noexcept { return Length < LongLength ? 1 : 5; }
    static std::size_t BlockSize(std::size_t Length) noexcept { return HeaderSize(Length) + Length + 1; }
    // Writes length, text and NUL; Text may lie inside the block itself.
    static void Fill(char* Block, std::string_view Text) noexcept;

    char* Block() const noexcept { return reinterpret_cast<char*>(FBlock & ~OwnBlock); }
    std::size_t Length() const noexcept {
        const char* b = Block();
        if (static_cast<unsigned char>(b[0]) != LongLength) {
            return static_cast<unsigned char>(b[0]);
        }
        std::uint32_t n;
        std::memcpy(&n, b + 1, sizeof n);
        return n;
    }
    const char* Text() const noexcept {
        const char* b = Block();
        return b + (static_cast<unsigned char>(b[0]) != LongLength ? 1 : 5);
    }
    // Whether Text can be written over this string's block (its header stays the same
    // size, so the text never has to move).
    bool Fits(std::string_view Text) const noexcept {
        return FBlock != 0 && Text.size() <= Length() && HeaderSize(Text.size()) == HeaderSize(Length());
    }
    void Release() noexcept;

    std::uintptr_t FBlock = 0;
};

std::ostream& operator<<(std::ostream& Out, const TDirString& S);

// Texts of one directory, packed one after the other in large chunks that never move.
// Nothing is freed one by one: Reset lets everything go at once.
class TDirTextArena {
public:
    TDirTextArena() = default;
    TDirTextArena(const TDirTextArena&) = delete;
    TDirTextArena& operator=(const TDirTextArena&) = delete;

    // Target := S. An empty S frees Target's block and takes none; an S that fits in
    // Target's own block is written over it.
    void Store(TDirString& Target, std::string_view S);
    // Frees every chunk. Strings that still point into them must be dropped first.
    void Reset() noexcept;
    // Bytes taken from the system, for tests and measurements.
    std::size_t Reserved() const noexcept { return FReserved; }

private:
    static constexpr std::size_t FirstChunk = 4096;
    static constexpr std::size_t LargestChunk = TDirBlock::MappedFrom * 2;

    char* Take(std::size_t Size);

    std::vector<std::unique_ptr<TDirBlock>> FChunks;
    char* FNext = nullptr;
    std::size_t FLeft = 0;
    std::size_t FChunkSize = FirstChunk;
    std::size_t FReserved = 0;
};

} // namespace vesk
