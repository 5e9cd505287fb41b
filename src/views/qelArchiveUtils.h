// Telling RAR files and the outside archive library's kinds apart.
#pragma once

#include <string>

namespace vesk {

// The file starts with the RAR 5 signature (8 bytes) or the RAR 1.5-4 one (7 bytes).
bool IsRarFile(const std::string& FileName);
// The archive-type number GetXarcArcType gives for the file (2 when it cannot be read).
int GetArchiveTypeOfFile(const std::string& FileName);

} // namespace vesk
