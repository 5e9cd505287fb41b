// The end and damage checks of veskarc, for the listing and the extraction alike
// (XarcChecks.cpp says more).
#pragma once

#include "XarcInternal.h"

#include "unrar/RarHeaders.h"

#include <cstddef>
#include <string>

namespace vesk::xarc {

// Whether the archive file Name of kind Type holds the mark its kind ends with.
bool EndsWhole(int Type, const std::string& Name);
// What a RAR archive whose headers stop early says.
void RarEndsEarly(TXarcError OnError, void* Owner, const std::string& ArchiveName,
                  const vesk::unrar::TRarVolume& Headers);
// Whether libarchive, failing at the header after its Reached-th entry of a RAR archive,
// stops where our header reader does.
bool RarStopsWhereOurReaderDoes(bool Rar, const vesk::unrar::TRarVolume& Headers, std::size_t Reached);
// Whether libarchive gives a RAR archive's entry after its Reached-th where our header
// reader stopped at a damaged header.
bool RarPastOurReader(bool Rar, const vesk::unrar::TRarVolume& Headers, std::size_t Reached);

} // namespace vesk::xarc
