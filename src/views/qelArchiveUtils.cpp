/*
 * Checks a file's first bytes against two fixed signatures, an eight-byte one before a seven-byte
 * one; any other type question goes to the outside library's detection.
 */
#include "qelArchiveUtils.h"

#include "ArchiveKind.h"

#include <cstdio>
#include <cstring>

namespace vesk {

bool IsRarFile(const std::string& FileName) {
    FILE* f = std::fopen(FileName.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    unsigned char b[8] = {};
    const std::size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    static constexpr unsigned char Rar5[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
    static constexpr unsigned char Rar4[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    // A file shorter than seven bytes is never taken, and one that cannot be opened already
    // answered false.
    return (n >= 8 && std::memcmp(b, Rar5, 8) == 0) || (n >= 7 && std::memcmp(b, Rar4, 7) == 0);
}

int GetArchiveTypeOfFile(const std::string& FileName) {
    return OutsideLibraryTypeOfFile(FileName);
}

} // namespace vesk
