// The 7-Zip library bridge's own readers of format headers, for what the library reads
// wrongly or not at all: the times and modes of ARJ entries made on Unix, the Unix modes
// of LHA entries, whether the
// headers of a cpio archive reach its trailer (and the times the library drops), the
// Rock Ridge tree of an ISO image with names and attributes that continue in
// continuation areas (and folders moved for depth), the members and headers of an ar
// archive, the names of a xar archive's table of contents, the names and volume label
// of a GNU tar archive, and the layout of the sparse files of a pax archive. Kept apart
// from qel7zip, which only pairs what they find with the library's items, so that
// neither passes the size of one unit.
//
// Every reader takes a file name, reads with bounds checked against the file, and gives
// up (returning what says "nothing known") on anything it does not understand.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

// One entry of an ARJ archive, in the order of its headers.
struct TArjEntry {
    std::uint64_t Time = 0;  // FILETIME ticks; 0 when the header holds none
    bool MadeOnUnix = false; // the time is a Unix time and Mode the entry's permission bits
    int Mode = -1;           // permission bits, -1 none
};
// The entries of the ARJ archive at the start of FileName; empty when its headers
// cannot be read.
std::vector<TArjEntry> ReadArjEntries(const std::string& FileName);

// One entry of a LHA archive, in the order of its headers.
struct TLhaEntry {
    bool IsDir = false; // a folder (method -lhd-)
    int Mode = -1;      // the Unix mode LHa for UNIX keeps (type and permission bits), -1 none
};
// The entries of the LHA archive (levels 0 to 2) at the start of FileName; empty when
// its headers cannot be read.
std::vector<TLhaEntry> ReadLhaEntries(const std::string& FileName);

// The chain of headers of a cpio archive (new ASCII, its CRC variant, old ASCII, old
// binary of either byte order) from the start of FileName.
struct TCpioEntry {
    std::uint64_t Time = 0; // FILETIME ticks of the stored modification time
};
struct TCpioHeaders {
    bool ReachesTrailer = false;     // every header read up to the closing "TRAILER!!!"
    std::vector<TCpioEntry> Entries; // the entries before the trailer, in order
};
TCpioHeaders ReadCpioHeaders(const std::string& FileName);

// The members of an ar archive (a Debian package among them) from the start of
// FileName, in stored order.
struct TArMember {
    std::string Name;            // the member's own name ("//" and "/" for the tables)
    std::uint64_t HeaderAt = 0;  // where its 60-byte header starts
    std::uint64_t DataAt = 0;    // where its data starts (behind a BSD long name)
    std::uint64_t Size = 0;      // of the data alone
    std::uint64_t NameBytes = 0; // of a BSD long name stored before the data; 0 none
    bool Table = false;          // the long-name table or a symbol table, no file
};
struct TArHeaders {
    bool Known = false;      // the file starts as an ar archive does
    bool ReachesEnd = false; // every header sound, up to the end of the file
    std::vector<TArMember> Members;
};
TArHeaders ReadArHeaders(const std::string& FileName);

// One entry of the Rock Ridge tree of an ISO image, in the order of a walk that gives
// each folder's records in stored order and enters each folder where it is met.
struct TRockRidgeEntry {
    std::string Path; // full names, joined by "/"
    bool IsDir = false;
    std::uint64_t Size = 0;
    int Mode = -1;       // permission bits and file type, -1 none
    std::string SymLink; // the target of a symbolic link
    // Folders nested deeper than ISO 9660 allows are moved elsewhere (genisoimage: into
    // "rr_moved") and leave a file in their place that names them.
    std::uint64_t Extent = 0;    // where a folder's records start (in blocks)
    std::uint64_t ChildLink = 0; // the extent of the folder that stands here; 0 none
    bool Relocated = false;      // a folder moved here from its place
};
// The tree of the primary volume; false when the image has no Rock Ridge names or its
// directory cannot be read.
bool ReadRockRidgeTree(const std::string& FileName, std::vector<TRockRidgeEntry>& Entries);

// Puts each relocated folder, and everything below it, back where its child link stands
// in a tree as ReadRockRidgeTree gives it, and tells by entry which are none of the
// tree's own: the child links, and a folder that held only relocated folders. Leaves
// Entries as they are (and hides nothing) when the links do not hold together.
std::vector<bool> PlaceRelocatedFolders(std::vector<TRockRidgeEntry>& Entries);

// One file of a xar archive's table of contents, in document order.
struct TXarEntry {
    std::string Path;       // the names as they are, decoded where stored encoded
    std::string StoredPath; // the names as the table holds their text
};
// False when FileName is no xar archive or its table of contents cannot be read.
bool ReadXarEntries(const std::string& FileName, std::vector<TXarEntry>& Entries);

// What the library reads wrongly in a GNU tar archive: the access time that GNU
// headers (magic "ustar  ") keep where a ustar header has its name prefix, taken for
// that prefix, and a volume label at the start, listed as an empty file.
struct TGnuTarNames {
    // The library's name of an entry (the access time, "/", the stored name) to its
    // stored name, for the headers whose bytes it misreads so; names without a
    // trailing "/".
    std::map<std::string, std::string> Renamed;
    std::string Label; // the volume label of the first header; empty when there is none
};
// Walks the headers of the tar archive FileName only when its first entry header is a
// GNU one with an access time (an incremental archive); stops at the first header it
// cannot read.
TGnuTarNames ReadGnuTarNames(const std::string& FileName);

// Where the stored pieces of a sparse file of a pax archive belong in the whole file.
struct TSparseLayout {
    std::uint64_t RealSize = 0;
    // Offset in the whole file and length of each stored piece, in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Pieces;
    // The pieces' list leads the stored data (as decimal lines padded to 512 bytes)
    // rather than being in the header.
    bool MapInData = false;
    std::string RealName; // the file's own name; empty when the stored name is it
};
// The layout that the pax records in Records (one "key=value" a line, as the library
// hands on the records it does not apply) describe; false when they describe no sparse
// file, or one whose layout does not hold together.
bool ReadPaxSparseLayout(const std::string& Records, TSparseLayout& Layout);
// Reads the list of pieces that leads the stored data of a layout with MapInData from
// Data; Consumed is how many bytes the list takes up with its padding. False while Data
// holds too little of it (NeedMore true), or when it is no such list (NeedMore false).
bool ReadSparseMapInData(const std::string& Data, TSparseLayout& Layout, std::size_t& Consumed,
                         bool& NeedMore);

} // namespace vesk
