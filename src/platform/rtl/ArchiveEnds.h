// The marks some archive kinds end with, checked from the file itself: a reader that
// takes an archive stopping where an entry ends for whole (libarchive, the 7-Zip
// library for LHA) would pass a cut archive for a whole one. Each check costs a few
// reads an archive (a UUE stream is read once more, as text). A file that cannot be
// read answers true: its reader says what it could not open.
#pragma once

#include <string>
#include <vector>

namespace vesk {

// A LHA archive: header after header, each followed by its packed data, then one 0
// byte. BehindStub: the archive may follow a program stub (found within its first MiB).
bool LhaReachesEnd(const std::string& Path, bool BehindStub);
// A UUE (or base64) stream: its data lines end with an "end" ("====") line.
bool UueReachesEnd(const std::string& Path);
// The same, and the files of the blocks that follow the first one's end line (as a
// "begin MODE NAME" line starts each): the readers decode the first block only.
struct TUueEnd {
    bool ReachesEnd = true;
    std::vector<std::string> LaterFiles;
};
TUueEnd UueEnd(const std::string& Path);
// A CAB file (behind a program stub or not): as long as its header says.
bool CabReachesEnd(const std::string& Path);

} // namespace vesk
