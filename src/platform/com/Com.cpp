/*
 * Implements the helpers of the COM-style header: GUID text conversion, a malloc-based imitation
 * of Win32 global memory, and building and reading CF_HDROP blocks. A global block is a size
 * header followed by the payload; GlobalLock hands out the payload pointer, GlobalSize reads the
 * header, and GlobalFree frees the whole block, so each handle passed in must come from
 * GlobalAlloc. MakeDropFiles writes a DROPFILES header and UTF-16 paths into such a block, and
 * DragQueryFileW walks one, bounding every read by the stored size.
 */
#include "com/Com.h"

#include "rtl/CodePage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk {

std::string GUIDToString(const GUID& Id) {
    char text[40];
    // text holds the 38 characters and the terminator; Data1, Data2 and Data3 print as numbers,
    // most significant digit first, and Data4 prints byte by byte.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Id.Data1, Id.Data2,
                  Id.Data3, Id.Data4[0], Id.Data4[1], Id.Data4[2], Id.Data4[3], Id.Data4[4], Id.Data4[5],
                  Id.Data4[6], Id.Data4[7]);
    return text;
}

bool StringToGUID(const std::string& Text, GUID& Id) {
    // Positions of the 32 digits in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
    if (Text.size() != 38 || Text[0] != '{' || Text[37] != '}' || Text[9] != '-' || Text[14] != '-' ||
        Text[19] != '-' || Text[24] != '-') {
        return false;
    }
    std::uint8_t bytes[16];
    int n = 0;
    // Dashes are skipped and every other character must be a hex digit; n counts digits, an even
    // one setting the high nibble of byte n / 2 and the odd one after it ORing in the low nibble.
    for (std::size_t i = 1; i < 37; ++i) {
        if (Text[i] == '-') {
            continue;
        }
        const char c = Text[i];
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            return false;
        }
        if (n % 2 == 0) {
            bytes[n / 2] = static_cast<std::uint8_t>(v << 4);
        } else {
            bytes[n / 2] |= static_cast<std::uint8_t>(v);
        }
        ++n;
    }
    // Groups are read as big-endian numbers, matching GUIDToString: "{00000001-0002-0003-..."
    // gives Data1 1, Data2 2 and Data3 3.
    Id.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
               (std::uint32_t{bytes[2]} << 8) | bytes[3];
    Id.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    Id.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(Id.Data4, bytes + 8, 8);
    return true;
}

namespace {

// Padding the header to max_align_t keeps the payload at malloc's alignment; HeaderSize is the
// payload's offset, not the size of the struct.
struct TGlobalHeader {
    std::size_t Size;
    std::max_align_t Align[1]; // keeps the payload aligned for any type
};
constexpr std::size_t HeaderSize = offsetof(TGlobalHeader, Align);

TGlobalHeader* Header(HGLOBAL Mem) {
    return static_cast<TGlobalHeader*>(Mem);
}

} // namespace

HGLOBAL GlobalAlloc(UINT Flags, std::size_t Bytes) {
    // Rejects sizes for which adding the header would wrap around size_t.
    if (Bytes > SIZE_MAX - HeaderSize) {
        return nullptr;
    }
    // Only GMEM_ZEROINIT changes anything; GMEM_MOVEABLE is accepted and ignored, since the block
    // never moves.
    void* block =
        (Flags & GMEM_ZEROINIT) ? std::calloc(1, HeaderSize + Bytes) : std::malloc(HeaderSize + Bytes);
    if (block == nullptr) {
        return nullptr;
    }
    // The stored size is the requested payload size, which GlobalSize reports and DragQueryFileW
    // uses as its bound.
    static_cast<TGlobalHeader*>(block)->Size = Bytes;
    return block;
}

void* GlobalLock(HGLOBAL Mem) {
    return Mem == nullptr ? nullptr : static_cast<char*>(Mem) + HeaderSize;
}

// No lock count is kept, so this only tells whether the handle is non-null.
bool GlobalUnlock(HGLOBAL Mem) {
    return Mem != nullptr;
}

std::size_t GlobalSize(HGLOBAL Mem) {
    return Mem == nullptr ? 0 : Header(Mem)->Size;
}

HGLOBAL GlobalFree(HGLOBAL Mem) {
    // Null is the success result, so callers may assign it back to the handle.
    std::free(Mem);
    return nullptr;
}

void ReleaseStgMedium(STGMEDIUM* Medium) {
    if (Medium == nullptr) {
        return;
    }
    // A set pUnkForRelease owns the storage, so only it is released and the global memory is left
    // alone.
    if (Medium->pUnkForRelease != nullptr) {
        Medium->pUnkForRelease->Release();
    } else if (Medium->tymed == TYMED_HGLOBAL) {
        GlobalFree(Medium->hGlobal);
    }
    // Clearing the medium makes a second release do nothing.
    Medium->tymed = TYMED_NULL;
    Medium->hGlobal = nullptr;
    Medium->pUnkForRelease = nullptr;
}

HGLOBAL MakeDropFiles(const std::vector<std::string>& Paths) {
    std::u16string text;
    for (const auto& p : Paths) {
        // Each path gets a NUL and the list one more: paths "a" and "bc" give a\0bc\0\0, 6 units
        // or 12 bytes after the 20-byte DROPFILES header.
        text += PathToUtf16(p);
        text += u'\0';
    }
    text += u'\0';
    const std::size_t bytes = sizeof(DROPFILES) + text.size() * sizeof(WCHAR);
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (mem == nullptr) {
        return nullptr;
    }
    auto* base = static_cast<unsigned char*>(GlobalLock(mem));
    DROPFILES head{};
    head.pFiles = sizeof(DROPFILES);
    head.fWide = 1;
    // The points and the non-client flag stay 0, and the paths start right after the header.
    std::memcpy(base, &head, sizeof head);
    std::memcpy(base + sizeof head, text.data(), text.size() * sizeof(WCHAR));
    GlobalUnlock(mem);
    return mem;
}

UINT DragQueryFileW(HDROP Drop, UINT Index, WCHAR* Buffer, UINT Size) {
    if (Drop == nullptr) {
        return 0;
    }
    const std::size_t total = GlobalSize(Drop);
    const auto* base = static_cast<const unsigned char*>(GlobalLock(Drop));
    DROPFILES head;
    if (total < sizeof head) {
        return 0;
    }
    std::memcpy(&head, base, sizeof head);
    // Only a wide list whose path offset lies inside the block is read.
    if (!head.fWide || head.pFiles < sizeof head || head.pFiles > total) {
        return 0;
    }
    // Walks the strings without trusting the block to be terminated.
    std::size_t pos = head.pFiles;
    // Reads one unit by memcpy, since pFiles may place the strings at an odd offset.
    const auto unitAt = [&](std::size_t p) {
        WCHAR u;
        std::memcpy(&u, base + p, sizeof u);
        return u;
    };
    UINT index = 0;
    // The outer loop stops at an empty string, which ends the list, or at the block's end; the
    // inner one stops at a NUL or the block's end, so an unterminated last path still counts.
    while (pos + sizeof(WCHAR) <= total && unitAt(pos) != 0) {
        std::size_t end = pos;
        while (end + sizeof(WCHAR) <= total && unitAt(end) != 0) {
            end += sizeof(WCHAR);
        }
        const UINT length = static_cast<UINT>((end - pos) / sizeof(WCHAR));
        if (index == Index) {
            if (Buffer == nullptr) {
                return length;
            }
            if (Size == 0) {
                return 0;
            }
            // Leaves room for the terminator: in the block above, Index 1 with Size 2 copies 'b'
            // and returns 1.
            const UINT n = std::min(length, Size - 1);
            for (UINT i = 0; i < n; ++i) {
                Buffer[i] = unitAt(pos + i * sizeof(WCHAR));
            }
            Buffer[n] = 0;
            return n;
        }
        ++index;
        pos = end + sizeof(WCHAR);
    }
    // Index 0xFFFFFFFF matches no path, so the walk ends with index holding the count; any other
    // index past the last path gives 0.
    return Index == 0xFFFFFFFFu ? index : 0;
}

} // namespace vesk
