// The list file: the selected paths that the context-menu extension hands to the action
// program. Both programs link this unit.
//
// Layout (little-endian): a flag byte (1 = the entries follow as one zlib stream, 0 =
// as they are; a reader takes any non-zero value as 1), a signed 32-bit entry count,
// then the entries, each an unsigned 16-bit byte length and the path in UTF-16LE
// without a terminator; bytes of a path that are not UTF-8 are the lone surrogates
// U+DC80 to U+DCFF (PathToUtf16), so that every Linux path arrives as it was. The
// writer always compresses, at zlib level 8 with the default window and memory level;
// with no entries it writes nothing after the count, so the file is 5 bytes long.
#pragma once

#include "rtl/SysUtils.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

// The most a list file may hold: its entry count, and the bytes of its entries (lengths
// and text, after inflating). The selection reaches the extension on a command line, which
// Linux caps at 6 MiB, so these hold any real selection with room to spare, while a few
// kilobytes of zlib data can no longer make the reader take gigabytes.
inline constexpr std::int32_t MaxListEntries = 1 << 20;
inline constexpr std::size_t MaxListBytes = std::size_t{32} << 20;

class EListFileError : public Exception {
    using Exception::Exception;
};

// The bytes of a list file for Paths. Raises EListFileError for a path longer than
// 32,767 UTF-16 units, which the layout cannot carry unchanged, and for more paths or
// bytes than the reader takes.
std::string EncodeFileList(const std::vector<std::string>& Paths, bool Compressed);

// The folder list files go to: $TMPDIR when it names a folder by absolute path, else
// "/tmp". The action program runs as a process of its own and deletes the file itself,
// so the file cannot live in this process's private temporary folder.
std::string ListFileFolder();

// Checks every path first (as EncodeFileList), then creates a new file "vks" + six
// unique characters + ".tmp" in ListFileFolder()
// (created exclusively, mode 0600), stores its path in FileName and writes the list
// into it. Raises EListFileError when the file cannot be created or written; a file
// already created is left as it is and FileName names it.
void WriteFileList(const std::vector<std::string>& Paths, bool Compressed, std::string& FileName);

// Appends the non-empty paths of the list file FileName, as their bytes, in file
// order, to Paths. A count of 0 or below gives no paths and reads nothing after it.
// Every read must give exactly what it asks for: a file shorter than its count
// promises, damaged zlib data, a count or entries beyond MaxListEntries or
// MaxListBytes, or an unreadable file raise EListFileError, with Paths as it was. The
// file is not deleted.
void ReadFileList(const std::string& FileName, std::vector<std::string>& Paths);

// True when FileName is a list file this system made, and so one the action program
// may delete: a regular file (not a link) of this user, named as WriteFileList names
// its files, in ListFileFolder(), at least as long as the head and with a flag byte of
// 0 or 1. Any other file a caller names is left alone.
bool IsOwnListFile(const std::string& FileName);

} // namespace vesk
