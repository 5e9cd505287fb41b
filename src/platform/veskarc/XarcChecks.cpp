// Whether an archive came whole: the end marks of the kinds that have one (libarchive
// takes an archive that stops after a whole entry for whole), and where libarchive and
// our own RAR header reader part ways over a RAR archive's damage. Apart because the
// listing and the extraction make the same checks and must say the same.
#include "XarcChecks.h"

#include "rtl/ArchiveEnds.h"

namespace vesk::xarc {

// libarchive takes an archive that stops where an entry ends for whole: a LHA archive
// without its end byte, a UUE stream without its "end" line, a CAB file shorter than
// its header says. Each is checked from the file itself.

// Whether the archive file Name of kind Type holds the mark its kind ends with; kinds
// without one (or checked elsewhere) answer true.
bool EndsWhole(int Type, const std::string& Name) {
    switch (Type) {
    case atUUE:
        return vesk::UueReachesEnd(Name);
    case atCab:
    case atCabExe:
        return vesk::CabReachesEnd(Name);
    case atLha:
    case atLzh:
        return vesk::LhaReachesEnd(Name, false);
    case atLhaExe:
    case atLzhExe:
        return vesk::LhaReachesEnd(Name, true);
    default:
        return true;
    }
}

// What a RAR archive whose headers stop early says: cut short, or a header damaged,
// after the last entry they reach (the third text; none when they reach none).
void RarEndsEarly(TXarcError OnError, void* Owner, const std::string& ArchiveName,
                  const vesk::unrar::TRarVolume& Headers) {
    Error(OnError, Owner, ArchiveName, ArchiveName, Headers.EndsEarly ? msgUnexpectedEnd : msgHeaderCrc,
          vesk::unrar::LastEntryReached(Headers));
}

// Whether libarchive, failing at the header after its Reached-th entry of a RAR archive,
// stops where our header reader does: at a header it found damaged or cut, after the
// same entries.
bool RarStopsWhereOurReaderDoes(bool Rar, const vesk::unrar::TRarVolume& Headers, std::size_t Reached) {
    return Rar && Headers.Error == vesk::unrar::RarBadData && Reached == Headers.Parts.size();
}

// Whether libarchive gives a RAR archive's entry after its Reached-th where our header
// reader stopped at a damaged header (a RAR 4 whose first block is not its main header,
// or that holds it twice): it reads on where the archive is not what it says, and
// nothing from there on is taken.
bool RarPastOurReader(bool Rar, const vesk::unrar::TRarVolume& Headers, std::size_t Reached) {
    return Rar && Headers.Error == vesk::unrar::RarBadData && Reached >= Headers.Parts.size();
}

} // namespace vesk::xarc
