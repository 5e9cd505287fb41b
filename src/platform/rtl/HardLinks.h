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
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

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
    // Every file an extraction writes is recorded, and an archive may hold hundreds of
    // thousands: the records take little more than their names. Each is a header and
    // the key's bytes in blocks of their own, found through a table of their places;
    // the path is kept as the key behind a folder shared by the others where it ends
    // with the key (as it does when the entry's path is kept), else in full.
    struct THead {
        std::uint64_t Device;
        std::uint64_t Inode;
        std::uint32_t KeyLength;
        std::uint32_t Path; // a folder of FFolders, or (PathStored) the length of the path kept
    };
    static constexpr std::uint32_t PathStored = 1u << 31;
    static constexpr std::uint32_t Gone = 1u << 30; // the record stands for no file
    static constexpr std::size_t BlockSize = 1u << 20;
    static constexpr unsigned PlaceBits = 17; // of a place in a block, in 8-byte steps

    const THead* Find(std::string_view Key) const;
    // The table's slot for Key: its record's, or the empty one it would take.
    std::size_t SlotOf(std::string_view Key) const;
    THead* At(std::uint32_t Place) const;
    // Room for a record of Size bytes; its place.
    std::uint32_t Allocate(std::size_t Size);
    void Grow();
    // Opens the file recorded for Key for reading, or -1.
    int OpenRecorded(const std::string& Key) const;

    std::vector<std::unique_ptr<char[]>> FBlocks;
    std::size_t FUsed = BlockSize;     // of the last block
    std::vector<std::uint32_t> FSlots; // place + 1 of each record, 0 empty
    std::size_t FCount = 0;
    std::vector<std::string> FFolders;
};

} // namespace vesk
