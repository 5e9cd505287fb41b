// Every text of the format bridges a user can see, in one place.
#pragma once

#include <string_view>

namespace vesk {

// The 7-Zip library bridge.
inline constexpr std::string_view SOverwriteFileQuestion = "Overwrite file \"%s\" with \"%s\"";
inline constexpr std::string_view SCouldNotExtractAll = "Error: Could not extract all files.";
inline constexpr std::string_view SCouldNotExtractAtIndex =
    "Error: Could not extract file at specified index.";
inline constexpr std::string_view SCouldNotExtractAtAddr =
    "Error: Could not extract file at specified address.";
inline constexpr std::string_view SCannotCreateFile = "Cannot create file \"%s\"";
inline constexpr std::string_view SCannotCreateFolder = "Cannot create directory \"%s\"";

// Path, mask and file-search routines.
inline constexpr std::string_view SAkNoArchive = "Archive does not exist - Filename is blank";
inline constexpr std::string_view SAkNoSuchDirectory = "Directory does not exist";
inline constexpr std::string_view SAkFileNotFound = "File not found";
inline constexpr std::string_view SAkPathNotFound = "Path not found";

} // namespace vesk
