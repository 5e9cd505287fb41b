// Whole-file operations the windows ask for on the archive file and on files they give
// up: copying with the file's time and permissions, renaming without replacing, and
// moving to the desktop's trash (the freedesktop.org trash, the Recycle Bin here).
#pragma once

#include <set>
#include <string>

namespace vesk {

// Copies data, modification time and permission bits. A partly written copy is
// removed; copying a file onto itself is refused (it would destroy it; errno EINVAL).
// On failure errno gives the system's reason.
bool CopyFileWithAttributes(const std::string& Source, const std::string& Target);

// Renames without ever replacing an existing NewName, as the Windows rename of a file
// does (a plain rename would silently overwrite it).
bool RenameFileNoReplace(const std::string& OldName, const std::string& NewName);

// Moves a file or folder into the user's trash, with the record that lets the desktop
// put it back. A file on the file system of the user's data folder goes to the home
// trash ($XDG_DATA_HOME/Trash); one on another file system to that file system's own
// trash ($topdir/.Trash/$uid when an administrator made it, else $topdir/.Trash-$uid),
// so that trashing never copies. False when nothing was moved; errno then gives the
// system's reason.
bool MoveFileToTrash(const std::string& Path);

// The name for a folder to be made in Parent (empty: the current folder) after Name:
// Name itself unless a file other than a folder holds it there (an archive named
// without an extension, say) or Taken holds it; else the first of "Name (2)",
// "Name (3)", ... that is free so. A folder already there is free: what goes into it
// joins what it holds.
std::string FreeFolderName(const std::string& Parent, const std::string& Name,
                           const std::set<std::string>& Taken = {});

// The name of the folder an archive named ArchiveName (no folder) is extracted to: the
// name without its extension, or the whole name where that leaves none of a folder of
// its own ("", "." or "..": "...zip" would name the folder above).
std::string ExtractFolderName(const std::string& ArchiveName);

} // namespace vesk
