// Every text of the format bridges a user can see, in one place.
#pragma once

#include <string_view>

namespace vesk {

// The 7-Zip library bridge.
inline constexpr std::string_view SOverwriteFileQuestion = "Overwrite file \"%s\" with \"%s\"";
inline constexpr std::string_view SCouldNotExtractAll = "Error: Could not extract all files.";
inline constexpr std::string_view SSevenZipBusy = "An extraction from this archive is still running.";
inline constexpr std::string_view SCouldNotExtractAtIndex =
    "Error: Could not extract file at specified index.";
inline constexpr std::string_view SCouldNotExtractAtAddr =
    "Error: Could not extract file at specified address.";
inline constexpr std::string_view SCannotCreateFile = "Cannot create file \"%s\"";
inline constexpr std::string_view SCannotCreateFolder = "Cannot create directory \"%s\"";
inline constexpr std::string_view SCannotCreateFolderBecause = "Cannot create directory \"%s\": %s";
inline constexpr std::string_view SArchiveUnexpectedEnd =
    "Error: Unexpected end of archive \"%s\": the files stored after that point are missing.";
inline constexpr std::string_view SArchiveHeadersDamaged =
    "Error: The archive \"%s\" is damaged: some of its files could not be read.";
// The same, where the headers name the last file reached before the cut or the damage.
inline constexpr std::string_view SArchiveUnexpectedEndAfter =
    "Error: Unexpected end of archive \"%s\": the files stored after \"%s\" are missing.";
inline constexpr std::string_view SArchiveHeadersDamagedAfter =
    "Error: The archive \"%s\" is damaged after \"%s\": the files stored after it could not be read.";
// No failure: an archive whose format lets it end without its end marker (RAR 1.5-4 from
// a maker that writes none) may have lost files after its last one unseen.
inline constexpr std::string_view SArchiveNoEndMarker =
    "The archive \"%s\" has no end marker and may be incomplete.";
inline constexpr std::string_view SArchiveNoEndMarkerAfter =
    "The archive \"%s\" has no end marker and may be incomplete: files stored after \"%s\" would be "
    "missing.";
// A hard link or RAR file copy, which takes the bytes of an earlier entry.
inline constexpr std::string_view SCopyNotExtracted =
    "Cannot create file \"%s\": it takes the bytes of \"%s\", which was not extracted";
inline constexpr std::string_view SHardLinkNotExtracted =
    "Cannot create file \"%s\": it is a hard link to \"%s\", which was not extracted";
// The rest of a file that a multi-volume tar set began in an earlier volume.
inline constexpr std::string_view SContinuedFileNotExtracted =
    "Cannot extract \"%s\": the file is continued from another volume";
// A text archive (UUE) that holds several encoded files, of which the first is read:
// "%s" the archive and the names of the others.
inline constexpr std::string_view SLaterFilesNotExtracted =
    "The archive \"%s\" holds further encoded files, which were not extracted: %s";
inline constexpr std::string_view SSpecialFileNotExtracted =
    "Cannot create file \"%s\": it is a device node or a FIFO, which are not extracted";
inline constexpr std::string_view SPathLeadsOut =
    "\"%s\" leads out of the target folder: it was written to \"%s\"";
inline constexpr std::string_view SPathLeadsOutClash =
    "\"%s\" was not extracted: \"%s\" holds another item of the archive, and one of the two has a path "
    "that leads out of the target folder";
// A path with ".." parts that stays inside the target folder: the parts are dropped all
// the same, so it is written elsewhere than it says.
inline constexpr std::string_view SPathChanged = "The path \"%s\" was changed: it was written to \"%s\"";
inline constexpr std::string_view SPathChangedClash =
    "\"%s\" was not extracted: \"%s\" holds another item of the archive, and the path of one of the two "
    "was changed";
inline constexpr std::string_view SSameFileClash =
    "\"%s\" was not extracted: \"%s\" holds the earlier item \"%s\" of the archive";
// A ZIP archive in several files, one of which is not there.
inline constexpr std::string_view SZipVolumeUnreached =
    "The archive \"%s\" is split into several files, and its file \"%s\" is missing or cannot be read. Put "
    "every file of the set in one folder and try again.";
inline constexpr std::string_view SDuplicateItemName =
    "Cannot create file \"%s\": an earlier file of the archive has the same name";

// Path, mask and file-search routines.
inline constexpr std::string_view SAkNoArchive = "Archive does not exist - Filename is blank";
inline constexpr std::string_view SAkNoSuchDirectory = "Directory does not exist";
inline constexpr std::string_view SAkFileNotFound = "File not found";
inline constexpr std::string_view SAkPathNotFound = "Path not found";

// The CAB maker.
inline constexpr std::string_view SAkNoCabinetDll = "Cannot load cabinet.dll";
inline constexpr std::string_view SAbFCIFileOpenError = "FCI cannot open file";
inline constexpr std::string_view SAbFCIFileOpenErrorOf = "FCI cannot open file \"%s\": %s";
inline constexpr std::string_view SAkSourceIsFifo = "it is a FIFO, which holds no data to store";
inline constexpr std::string_view SAkSourceIsDevice = "it is a device, which holds no data to store";
inline constexpr std::string_view SAkSourceIsSocket = "it is a socket, which holds no data to store";
inline constexpr std::string_view SAkSourceIsFolder = "it is a folder";
inline constexpr std::string_view SAkSourceIsNoFile = "it is not a plain file";
inline constexpr std::string_view SAbFCIFileReadError = "FCI cannot read file";
inline constexpr std::string_view SAbFCIFileWriteError = "FCI cannot write file";
inline constexpr std::string_view SAbFCIFileCloseError = "FCI close file error";
inline constexpr std::string_view SAbFCIFileSeekError = "FCI file seek error";
inline constexpr std::string_view SAbFCIFileDeleteError = "FCI file delete error";
inline constexpr std::string_view SAbFCIAddFileError = "FCI cannot add file";
inline constexpr std::string_view SAbFCICreateError = "FCI cannot create context";
// A file left out because another file has its stored name, when no one was there to hear it.
inline constexpr std::string_view SAkNameTaken =
    "Cannot add the file \"%s\": the cabinet already holds another file named \"%s\".";

} // namespace vesk
