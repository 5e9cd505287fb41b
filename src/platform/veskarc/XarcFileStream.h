// A veskarc stream over a C file open for reading, for callers that hand the library a
// file of their own (the benchmark driver, the tests). The file stays the caller's.
#pragma once

#include "veskarc.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vesk {

inline int64_t XarcFileRead(void* D, void* B, int64_t C) {
    return static_cast<int64_t>(std::fread(B, 1, static_cast<size_t>(C), static_cast<FILE*>(D)));
}

inline int64_t XarcFileSeek(void* D, int64_t O, int W) {
    FILE* file = static_cast<FILE*>(D);
    if (std::fseek(file, O, W == 0 ? SEEK_SET : W == 1 ? SEEK_CUR : SEEK_END) != 0) {
        return -1;
    }
    return std::ftell(file);
}

inline XarcStream XarcFileStream(FILE* File) {
    return XarcStream{File, &XarcFileRead, &XarcFileSeek};
}

} // namespace vesk
