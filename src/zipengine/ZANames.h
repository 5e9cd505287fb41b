// The engine's text routines: entry names and comments to bytes and back, disk paths
// resolved against the archiver's base folder, the stored name of a disk file for each
// StorePath mode, a few drive and folder tests, and the wildcard matcher behind
// FileMasks and ExclusionMasks.
//
// Host paths use "/" only; names inside archives use "/" too.
#pragma once

#include "ZAOptions.h"
#include "ZATypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <string_view>
#include <unordered_map>

namespace vesk {

// --- Names and comments ----------------------------------------------------------

// Name or comment bytes to text. With the UTF-8 flag (bit 11) the bytes are UTF-8;
// when they are not valid UTF-8, or there are none, they are read as code page 437.
// Without the flag they are code page 437. Never fails.
std::string DecodeName(bool Utf8Flag, std::string_view Bytes);
std::string DecodeName(bool Utf8Flag, const TBytes& Bytes);

// Entry names end at their first NUL byte, as other readers take them: a system call
// would end them there anyway, after the name's checks had seen the whole of it.
void CutNameAtNul(TBytes& NameBytes);

// Text to bytes: UTF-8 with the flag, else code page 437, where characters the code
// page lacks become '?'. A name that is not UTF-8 is the bytes of a name (see
// IsByteName) and comes out as those bytes either way.
TBytes EncodeName(bool Utf8Flag, std::string_view Text);

struct TDirItem;
// The file an entry is being packed from, for a message: its source file, else its name.
std::string SourceNameOf(const TDirItem& Entry);
// The state of an open source file, by its handle (not Valid when that fails), or by
// what stat said.
TSourceState SourceStateOf(int Handle);
TSourceState SourceStateOf(const struct stat& St);
// The text for a source whose read came out short or that changed while it was read,
// by its state when opened and after: its size moved (or nothing is known of it now),
// its times moved with its size kept, or neither (it gave fewer bytes than its size).
const char* SourceChangeText(const TSourceState& Opened, const TSourceState& Now);

// The start of a name for a message: at most about 80 bytes, never cut inside a
// character.
std::string NameStart(std::string_view Name);

// Whether Text comes back whole from its bytes in that encoding (code page 437 lacks
// most characters).
bool TextFitsEncoding(bool Utf8Flag, std::string_view Text);

// Whether an entry's stored name bytes (Bytes) read as its name (Name) under the UTF-8
// flag too, so that the flag can be set without changing what readers show.
bool NameReadsSameAsUtf8(const TBytes& Bytes, std::string_view Name);

// Whether an entry carries a Unicode Path field (0x7075) naming it otherwise than its
// header's bytes (Bytes): peers show that name only while the UTF-8 flag is clear.
bool HasOtherUnicodeName(const TDirItem& Entry, const TBytes& Bytes);

// The name an entry's Unicode Path field (0x7075) gives it, as peers read it where the
// header's UTF-8 flag is clear: a version 1 field whose CRC-32 is that of the header's
// name bytes (Header, all of them), holding UTF-8. False for none, or a stale one.
bool UnicodePathName(const TDirItem& Entry, const TBytes& Header, std::string& Name);

// Whether a name is no UTF-8 text but the bytes of a file name as Linux keeps them
// ("caf\xE9.txt" from an older system). The engine keeps such a name as those bytes
// from the disk to the archive and back: it is stored without the UTF-8 flag, exactly
// as it is, and read back so from entries made on Unix, as unzip reads it. Views show
// it escaped as they show such names on disk; every file operation uses the bytes.
bool IsByteName(std::string_view Name);

// The text of an entry name's bytes, as the directory keeps it. UTF-8 when the UTF-8
// flag (Flagged) says so, or when a Unix host (UnixHost) stored valid UTF-8 without
// it; the bytes themselves when a Unix host stored a name that is not UTF-8, flagged
// or not, as unzip and 7z take it; code page 437 otherwise. Utf8 is set to the
// encoding that gives back these very bytes when the name and the entry's comment are
// written again: false where a name was read as code page 437, also a flagged one that
// is not UTF-8.
std::string EntryNameText(const TBytes& Bytes, bool Flagged, bool UnixHost, bool& Utf8);

// Whether VersionMadeBy names a host whose names are bytes in the host's encoding:
// Unix (3) and OS X (19).
bool UnixHostNames(std::uint16_t VersionMadeBy);

// The directory's OEM step for names without the UTF-8 flag (OEMFileNames on). Names
// are code page 437 in both directions here, so converting them between OEM and ANSI
// again would garble every non-ASCII name: both steps hand back their input.
TBytes OemToAnsiName(TBytes NameBytes);
TBytes AnsiToOemName(TBytes NameBytes);

// Whether an entry named Name is written with the UTF-8 flag: always when the UTF8
// option asks for it, and for every name that is not plain ASCII, so that readers on
// any host show the name as it was on disk (code page 437 would lose most characters
// and garble the rest in tools that read unflagged names in the host's encoding).
// Never for a name that is not UTF-8: the flag would make it unreadable to readers
// that trust it (Python's zipfile refuses the whole archive).
bool StoresNameAsUtf8(bool Utf8Option, std::string_view Name);

// External attributes of an entry made on this host: the DOS attribute byte in the
// lower half and, in the upper half, the file type and permission bits of Mode (never
// setuid, setgid or sticky). A folder is one when either side says so; a type other
// than file or folder in Mode is kept. The read-only
// bit and the owner's write bit agree: the DOS byte decides, as it is the one a user
// or an OnStoreFile handler changes.
std::uint32_t UnixExternalAttr(std::uint32_t DosAttr, unsigned Mode);
// The mode an entry made without a disk file gets: rw-r--r--, rwxr-xr-x for a folder.
constexpr unsigned DefaultFileMode = 0644;
constexpr unsigned DefaultFolderMode = 0755;

// Whether "\" separates folders in the name of an entry made by VersionMadeBy's host.
// On Unix hosts it is an ordinary character of a file name; Windows and DOS programs
// write it as their separator, and so may any other host for all we know.
bool BackslashSeparates(std::uint16_t VersionMadeBy);

// Whether an entry is a folder: its attribute says so, or its name ends in "/", or in a
// backslash where its host writes that as its separator.
bool EntryNamesFolder(const TDirItem& Entry);

// Where extraction puts an entry of this name made by VersionMadeBy's host, "/"
// separated ("dir\a.txt" from a DOS host and "./dir/a.txt" are both "dir/a.txt"):
// two entries of one place overwrite each other. Empty for a name that names no place
// inside the target folder.
std::string EntryPlace(std::string_view Name, std::uint16_t VersionMadeBy);

// What writing an entry below the target folder does to its name, where it matters to
// the user: ncLeadsOut, the path leads out of the folder (a leading separator, a drive,
// a ".." above the first folder); ncDotDot, it has ".." parts that stay inside, and
// they are left out ("a/../a/x" is written to "a/a/x"); ncBackslash, a "\" of a host
// that writes it as its separator is taken as one. "." parts and doubled separators
// change nothing the name says. One pass over the name, without making its parts.
enum TNameChange : unsigned {
    ncNone = 0,
    ncLeadsOut = 1,
    ncDotDot = 2,
    ncBackslash = 4,
    ncNulCut = 8,
    ncRecoded = 16
};
unsigned EntryNameChanges(std::string_view Name, bool BackslashSeparates);
// The changes of the name an entry is extracted under (Name, which its host may have
// given anew), where it is still the entry's own: ncNulCut, it was cut at a NUL byte;
// ncRecoded, its stored bytes were read as code page 437 into other bytes, which another
// entry's stored name may be as it is ("caf\x82" beside a UTF-8 "caf\xC3\xA9").
unsigned EntryNameChanges(const TDirItem& Entry, const std::string& Name);
// The entry's name for a message: a name cut at a NUL byte with all its stored bytes,
// the NUL shown as "\0", so that it is told from the name it was cut to.
std::string EntryNameShown(const TDirItem& Entry);

// --- Disk paths ------------------------------------------------------------------

// The first of Folder and Fallback that is not empty, with a trailing "/". When both
// are empty: the process's current folder with a trailing "/" (never the root).
std::string BaseFolderOf(const std::string& Folder, const std::string& Fallback);

// Full disk path of Name against the base folder Base (Fallback, the archiver's working
// folder, when Base is empty). An absolute Name is expanded as it is; a relative one is
// joined to the base folder and expanded. An empty Name resolves the base folder
// itself: Base unchanged when it names no existing folder, else its expanded form.
std::string ResolvePath(const std::string& Base, const std::string& Name, const std::string& Fallback);

// Name to store in the archive for the disk file FileName ("/" separators, no leading
// "/"): only the name for spNoPath; the path relative to the base folder for
// spRelativePath unless the file lies outside it, then the full path; the full path
// for spFullPath and spFullPathWithDrive (there are no drives to keep). A folder's
// trailing "/" is dropped; the caller adds it back for folder entries. Empty when the
// path is the root itself. StoreDOSNames changes nothing: there are no short names.
std::string BuildStoredPath(const std::string& FileName, const std::string& BaseFolder,
                            const std::string& Fallback, TZAStorePathMode Mode, bool StoreDOSNames);

// No floppy drive letters exist here.
bool IsFloppyDrive(const std::string& Path);
// True when the block device holding Path (or its nearest existing parent) is marked
// removable by the kernel; false when that cannot be told.
bool IsRemovableDrive(const std::string& Path);
// The kernel's removable mark of the block device Major:Minor, looked up in the sysfs
// tree at SysRoot ("/sys"); a partition answers with its disk's mark.
bool IsRemovableBlockDevice(unsigned Major, unsigned Minor, const std::string& SysRoot);

// Removes Folder and every folder below it, never a file: a folder that still holds a
// file (or a link) stays. True when Folder is gone afterwards. Links to folders are not
// followed, so nothing outside Folder is touched.
bool RemoveFolderTree(const std::string& Folder);

class TSafeFolder;

// The folders an extraction run made, or found empty where it began to write, and the
// names the run took in each: in such a folder a name the run has not taken is free
// (but for what another program put there meanwhile, which the exclusive naming of a
// new file still meets), so no look at it is needed. A folder is known by its path and
// its identity, so that one put in its place is not taken for it. Names are kept as
// bits of their hashes in a table of fixed size: a free name may be seen as taken (it
// is then looked at), a taken one never as free.
class TFreshFolders {
public:
    TFreshFolders();
    ~TFreshFolders();
    // Forgets every folder: a new run.
    void Clear();
    // Marks the open folder at Path (with its trailing "/") as fresh; its mark, 0 when
    // it cannot be examined.
    std::uint32_t Add(const std::string& Path, const TSafeFolder& Folder);
    // The mark of the open folder at Path when it is the fresh folder of that path; 0
    // when there is none or another folder stands there now.
    std::uint32_t Find(const std::string& Path, const TSafeFolder& Folder) const;
    void Take(std::uint32_t Mark, std::string_view Name);
    bool MayBeTaken(std::uint32_t Mark, std::string_view Name) const;

private:
    struct TFolder {
        std::uint64_t Device = 0, Inode = 0;
        std::uint32_t Mark = 0;
    };
    std::unordered_map<std::string, TFolder> FFolders;
    std::uint32_t FMarks = 0;
    struct TFree {
        void operator()(void* P) const;
    };
    std::unique_ptr<std::uint64_t[], TFree> FBits;
};

// Whether the open folder holds nothing; false when it cannot be read.
bool FolderIsEmpty(const TSafeFolder& Folder);

// --- Wildcards -------------------------------------------------------------------

// Matches Name against Mask, where only "*" (any run, also empty) and "?" (one
// character) are special; "*" and "*.*" match every name, also names without a dot.
// Characters are Unicode code points of the UTF-8 texts; IgnoreCase compares their
// simple upper-case forms, independent of the process locale.
bool WildcardMatch(std::string_view Name, std::string_view Mask, bool IgnoreCase);

// Unicode simple upper-case mapping of one code point.
char32_t UnicodeUpper(char32_t Cp);

} // namespace vesk
