// Hard links met while extracting. A hard link entry (tar, cpio, RAR 5, XAR) carries no
// data of its own: it names an earlier entry of the archive whose bytes it shares. Each
// extraction records the files it wrote, by the entry they came from; a link entry then
// gets a copy of its target's bytes, read back from the very file this extraction wrote
// (checked by device and inode, so that a file replaced since, or a link put in its
// place, is never taken for it). A link whose target this extraction did not write is an
// error of that entry, never an empty file. A copy, not a link on disk: a later entry
// written over one of the names must not change the other.
//
// Shared by every extraction path that meets such entries: the 7-Zip library bridge,
// the outside archive library and the UnRAR library stand-in.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <unordered_map>

namespace vesk {

class THardLinkBook {
public:
    // The key of an entry by its stored name, the form in which a link names its target:
    // "/"-separated parts without empty and "." parts ("./a/b" and "a//b" are "a/b").
    static std::string NameKey(const std::string& StoredName);
    // The key of an entry by its place in the archive, for formats whose links name the
    // target by something other than its name. No stored name gives such a key.
    static std::string IndexKey(std::uint32_t Index);

    // Records that the entry of Key was written in full to the file Path, open as Fd. An
    // entry written again replaces the record.
    void Record(const std::string& Key, const std::string& Path, int Fd);
    // Whether the file recorded for Key is still the one this extraction wrote.
    bool Available(const std::string& Key) const;
    // Appends the bytes of the file recorded for Key to Fd; false when none was recorded,
    // the file is no longer the one written, or reading or writing fails.
    bool CopyTo(const std::string& Key, int Fd) const;

private:
    struct TFile {
        std::string Path;
        dev_t Device = 0;
        ino_t Inode = 0;
    };
    // Opens the file recorded for Key for reading, or -1.
    int OpenRecorded(const std::string& Key) const;

    std::unordered_map<std::string, TFile> FFiles;
};

} // namespace vesk
