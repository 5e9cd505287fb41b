// Plain routines on paths and file names for the CAB maker and the 7-Zip view: splitting
// paths, matching names against masks with '*' and '?', finding files with an attribute
// filter, collecting them from folder trees, counting them with a callback, forming full
// paths and the names of further cabinets, and the progress-percentage rule. Also the
// error class of these parts with its three general errors. Nothing here keeps state.
//
// On this platform the host separator is "/"; "\" in a path is read as a separator too
// (names typed the Windows way, and archive names compared with masks), and every path
// these routines give back uses "/". Drives and UNC shares do not exist and ":" is an
// ordinary character, so no path has a drive part; an absolute path starts with "/".
// File systems here have no 8.3 names: the search record's short name stays empty.
#pragma once

#include "rtl/FileInfo.h"
#include "rtl/SysUtils.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

// The errors of the CAB maker and its routines; ErrorCode is 0 unless a subclass sets it.
class EAkException : public Exception {
public:
    explicit EAkException(std::string Message, std::int32_t ErrorCode = 0)
        : Exception(std::move(Message)), FErrorCode(ErrorCode) {}
    std::int32_t ErrorCode() const noexcept { return FErrorCode; }

private:
    std::int32_t FErrorCode;
};
// "Archive does not exist - Filename is blank", ErrorCode 23.
class EAkNoArchive : public EAkException {
public:
    EAkNoArchive();
};
// "Directory does not exist", ErrorCode 15.
class EAkNoSuchDirectory : public EAkException {
public:
    EAkNoSuchDirectory();
};
// "File not found", ErrorCode 21.
class EAkFileNotFound : public EAkException {
public:
    EAkFileNotFound();
};

// Result codes of the search: 0 found; otherwise why not.
inline constexpr int AkFileNotFoundCode = 2;
inline constexpr int AkPathNotFoundCode = 3;
inline constexpr int AkNoMoreFilesCode = 18;

struct TAkSearchState;

// One entry found by AkFindFirstEntry and the search it belongs to.
struct TAkSearchRec {
    std::string Name;      // long name
    std::string ShortName; // 8.3 name; empty (this platform has none)
    std::int64_t Size = 0;
    std::int32_t Attr = 0;
    std::uint32_t Time = 0;       // modification time, local DOS date-time
    std::int32_t ExcludeAttr = 0; // entries with any of these bits are passed over
    std::shared_ptr<TAkSearchState> Handle;

    TAkSearchRec();
    ~TAkSearchRec();
};

// Modification time (local, through the DOS date-time form; 0 when it cannot be had),
// size and attributes (-1 each when the query fails).
struct TAkFileInfo {
    TDateTime Time = 0;
    std::int64_t Size = -1;
    std::int32_t Attributes = -1;
};

// Folder ends with "/"; Abort stops the whole count.
using TAkFoundFileEvent =
    std::function<void(const std::string& Folder, const TAkSearchRec& Entry, bool& Abort, bool IsFolder)>;

// Every "\" becomes the host separator "/", in place.
void AkSlashesToBackslashes(std::string& Path);
// Drive (always empty here), Folder (up to and including the last separator) and Name.
void AkSplitPath(const std::string& Path, std::string& Drive, std::string& Folder, std::string& Name);
// 2 for an absolute path, 1 for one with a separator, 0 for a bare name.
int AkPathKind(const std::string& Path);
// Path unchanged when empty or ending in a separator or the character 0; else with "/".
std::string AkEnsureTrailingBackslash(const std::string& Path);
// The names between the separators of Folder, left to right (empty names left out).
void AkSplitFolders(const std::string& Folder, std::vector<std::string>& List);
// Path becomes its Folder followed by its Name.
void AkRemoveDrive(std::string& Path);
// Removes "../" (or "..\") from the start of Path as long as it starts with it.
void AkRemoveLeadingDots(std::string& Path);
// Positions count from 1; callers pass 1 and 1 and upper-case both sides first.
bool AkWildcardMatch(const std::string& Source, std::size_t SourceIndex, const std::string& Pattern,
                     std::size_t PatternIndex);
// Case-insensitive (ASCII letters); a mask with a folder part also compares the folder.
bool AkMatchFileSpec(const std::string& Name, const std::string& Mask);

// The first entry of PathMask (a folder and a name mask) whose attributes fit Attr (the
// archive bit never excludes); 0 when one was found, else the search's error code.
// Entries come in name order, "." and ".." first.
int AkFindFirstEntry(const std::string& PathMask, std::int32_t Attr, TAkSearchRec& SearchRec);
int AkFindNextEntry(TAkSearchRec& SearchRec);
void AkFindClose(TAkSearchRec& SearchRec);

// A relative mask is searched from Root when one is given (from the current folder
// otherwise), and its files are listed as the mask names them, relative to Root: the
// search never makes Root the process's current folder, which every thread shares.
void AkCollectFiles(const std::string& FileMask, std::int32_t SearchAttr, std::vector<std::string>& List,
                    bool Recurse, const std::string& Root = std::string());
// Masks separated by ';', each trimmed of blanks and control characters.
void AkCollectFileMasks(const std::string& Masks, std::int32_t SearchAttr, std::vector<std::string>& List,
                        bool Recurse, const std::string& Root = std::string());
// Path as it is when absolute or Root is empty, else Root followed by Path.
std::string AkRootedPath(const std::string& Root, const std::string& Path);
// Counts the files of PathMask (folders first, then their parent's files), reporting
// each entry to OnFound; MaxDepth 0 or less has no limit.
std::int32_t AkEnumerateFiles(const std::string& PathMask, std::int32_t Attr, bool Recurse,
                              std::int32_t MaxDepth, const TAkFoundFileEvent& OnFound);
// The path with every part confirmed to exist; EAkException "Path not found" for a
// missing folder, EAkFileNotFound for a missing file.
std::string AkShortPathName(const std::string& Path);
// The name of the cabinet after Number: the extension's first two characters and
// (Number + 1) mod 100 as two digits.
void AkNextVolumeName(std::string& Name, std::int32_t Number);
// 0 to 100; large values are scaled down by 256 first.
std::int32_t AkPercent(std::int32_t Done, std::int32_t Total);
bool AkQueryFileInfo(const std::string& Path, TAkFileInfo& Info);

} // namespace vesk
