// Archive kinds as the splitter and the outside archive library number them; the
// numbers are fixed because the library reports types by them.
#pragma once

#include <cstdint>

namespace vesk {

enum TArcType : std::uint8_t {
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
    atJar = 16,
    atJarExe = 17,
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
    atZip = 30,
    atZipExe = 31,
    atZipDS,
    atZipMV = 33,
    atZoo,
    atTarBZip2 = 35,
    atTarXz = 36,
};

} // namespace vesk
