// What the units of veskarc share: the kind values it answers with, the message
// identifiers it reports by, the fallback reader the host may give it, the UTF-8 locale
// libarchive converts names in, and the one way errors reach the caller. Apart so that
// kind detection, the decoding sources, names, checks and extraction can sit in units
// of their own without each keeping a copy.
#pragma once

#include "veskarc.h"

#include <locale.h>
#include <string>

namespace vesk::xarc {

// TArcType values.
enum : int {
    atNA = 0,
    atUnsupported,
    atFileOpenErr,
    atUnknown,
    atAce,
    atAceExe,
    atArc,
    atArcExe,
    atArj,
    atArjExe,
    atBh,
    atBhExe,
    atCab,
    atCabExe,
    atGZip,
    atHA,
    atJar,
    atJarExe,
    atLha,
    atLhaExe,
    atLzh,
    atLzhExe,
    atMsGZ,
    atPak,
    atPakExe,
    atRar,
    atRarExe,
    atTar,
    atTarGZip,
    atUUE,
    atZip,
    atZipExe,
    atZipDS,
    atZipMV,
    atZoo,
    atTarBZip2,
    atTarXz
};

// Message identifiers of the program's table.
enum : int {
    msgBadBlock = 25116,
    msgErrorWriting = 25136,
    msgCorruptInput = 25140,
    msgNoEndMarker = 25172,
    msgUnexpectedEnd = 25176,
    msgHeaderCrc = 25238,
    msgInvalidFileName = 25245,
    msgUnknownFileType = 25327,
    msgErrorCreatingFile = 25237,
    msgUnableToCreateDir = 25157,
    msgErrorOpening = 25235,
    msgInvalidArchiveType = 25244,
    msgUserCanceled = 25443,
    msgInvalidPassword = 26517,
    msgPasswordProtected = 25290,
    msgSizeDifferent = 25193,
    msgPreviousVolume = 25902,
    msgLaterFilesNotRead = 25910,
};

// C.UTF-8 as the thread's character type while it lives: libarchive's conversions of
// names follow the locale of the thread that calls it.
class TUtf8Locale {
public:
    TUtf8Locale() {
        static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8 != static_cast<locale_t>(nullptr)) {
            FPrevious = ::uselocale(utf8);
        }
    }
    ~TUtf8Locale() {
        if (FPrevious != static_cast<locale_t>(nullptr)) {
            ::uselocale(FPrevious);
        }
    }
    TUtf8Locale(const TUtf8Locale&) = delete;
    TUtf8Locale& operator=(const TUtf8Locale&) = delete;

private:
    locale_t FPrevious = static_cast<locale_t>(nullptr);
};

// The fallback reader the host gave (XarcSetFallback), or none.
extern const XarcFallback* GFallback;

// Says an error to the caller, when it asked to be told.
inline void Error(TXarcError OnError, void* Owner, const std::string& T1, const std::string& T2, int Code,
                  const std::string& T3 = std::string()) {
    if (OnError != nullptr) {
        OnError(Owner, T1.c_str(), T2.c_str(), T3.c_str(), Code);
    }
}

} // namespace vesk::xarc
