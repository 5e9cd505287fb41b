// The self-extractor maker's error type and the file routines the format components
// share: deleting to the desktop's trash, canonical paths and scratch names next to a
// file. The trash itself is the platform's (rtl/FileOps.h).
#pragma once

#include "rtl/SysUtils.h"

#include <cstdint>
#include <string>

namespace vesk {

// An error of the self-extractor maker, raised by the identifier of its message.
class ESfxMakerError : public Exception {
public:
    // The message of the program's string table for Ident; the program has none for the
    // maker's identifiers, so the text says which one is missing.
    explicit ESfxMakerError(std::uint32_t Ident);
    ESfxMakerError(const std::string& Message, std::uint32_t Ident) : Exception(Message), FIdent(Ident) {}
    std::uint32_t Ident() const { return FIdent; }

private:
    std::uint32_t FIdent;
};

// Removes FileName: to the trash when ToRecycleBin, else outright. Raises
// ESfxMakerError with the system's message when that fails.
void ShellDeleteFile(const std::string& FileName, bool ToRecycleBin);
// The absolute path with links resolved as far as the path exists; the missing tail is
// appended as written. Two names of one file give the same text.
std::string CanonicalPath(const std::string& Path);
// A new empty file in the folder of Path, named after it, with the mode a new file
// gets; empty when none could be made.
std::string UniqueSiblingName(const std::string& Path);

} // namespace vesk
