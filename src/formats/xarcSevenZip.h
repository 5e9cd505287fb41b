// The outside archive library reads ARJ archives (also self-extracting ones) through
// the 7-Zip library: this unit is the reader it falls back on for that kind. It keeps a
// bridge of its own, so that an archive open in the 7-Zip view stays open, loads the
// library the first time an ARJ archive is met and answers the library's callbacks with
// the outside library's own, on the thread that called it.
#pragma once

#include "veskarc.h"

namespace vesk {

class TSevenZipBridge;

// Puts the 7-Zip reader in as the outside library's fallback; calling it again does
// nothing more.
void XarcUseSevenZip();

// The fallback's table (for tests that want to see the calls directly).
const XarcFallback& XarcSevenZipFallback();

// The bridge the fallback reads through (tests point it at a library of their choice).
TSevenZipBridge& XarcSevenZipBridge();

} // namespace vesk
