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
    // The text of Ident (the strings unit has one for each identifier the maker raises);
    // an identifier without one gets a text that says which is missing.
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

// A file written in the folder of a target that gets a name only when it is put in
// place, so that a process killed while writing leaves nothing behind. Where the file
// system cannot make a file without a name, a named sibling (UniqueSiblingName) stands
// in, removed on every way out but a kill. The mode is that of a new file.
class TScratchFile {
public:
    // EFCreateError when neither can be made.
    explicit TScratchFile(const std::string& Target);
    ~TScratchFile();
    TScratchFile(const TScratchFile&) = delete;
    TScratchFile& operator=(const TScratchFile&) = delete;
    int Handle() const { return FHandle; }
    // Gives the file the name Target, which must not exist; false with errno set when
    // that fails. The file is then no longer removed.
    bool PutInPlace(const std::string& Target);

private:
    int FHandle = -1;
    std::string FName; // the named stand-in, when there is one
    bool FPlaced = false;
};

} // namespace vesk
