// The extraction of veskarc's own kinds, for its exports (XarcExtract.cpp says more).
#pragma once

#include "XarcInternal.h"

namespace vesk::xarc {

// Extracts the selected entries of the archive file Name; true when each of them was
// extracted or skipped by the overwrite answer.
bool ExtractEntries(void* Owner, const char* Name, int ArcType, TXarcMatch Match, void* MatchData,
                    const char* DestDir, bool UsePaths, TXarcError OnError, TXarcExtractBegin OnExtractBegin,
                    TXarcProgress OnProgress, TXarcOverwrite OnOverwrite, TXarcGetPassword OnGetPassword);

} // namespace vesk::xarc
