// Every text of the archive views that a user can see, in one place.
#pragma once

#include <array>
#include <string_view>

namespace vesk {

// List columns, by position.
inline constexpr std::array<std::string_view, 10> SListColumns = {
    "Name", "Filetype", "Modified", "Size", "Ratio", "Packed", "CRC", "Method", "Attributes", "Path"};

// Status bar.
inline constexpr std::string_view SNoFilesSelected = "0 files, 0 bytes";
inline constexpr std::string_view SOneFileSelected = "1 file, ";
inline constexpr std::string_view SFilesSelected = " files, ";
inline constexpr std::string_view STotalFile = " File ";
inline constexpr std::string_view STotalFiles = " Files ";
inline constexpr std::string_view SKiloBytes = " KB";
inline constexpr std::string_view SBytes = " bytes";

// Opening an item.
inline constexpr std::string_view SNoAssociatedProgram =
    "There is no program associated with this file.\r\nWould you like to view the file using the internal "
    "file viewer?";
inline constexpr std::string_view SViewerNotAvailable =
    "The internal file viewer is not available in this version of Vesk.";
inline constexpr std::string_view SVeskCaption = "Vesk";
inline constexpr std::string_view SConfirmCaption = "Confirm";

// Printing the list.
inline constexpr std::string_view SReportDataSet = "ZipFile";
inline constexpr std::string_view SReportDocumentName = "Vesk";
inline constexpr std::array<std::string_view, 5> SReportHeaders = {"Name", "Type", "Modified", "Size",
                                                                   "Ratio"};
inline constexpr std::array<std::string_view, 5> SReportFields = {"FileName", "FileType", "FileModified",
                                                                  "FileSize", "FileRatio"};
inline constexpr std::string_view SReportPageFormat = "Page %d of %d";
inline constexpr std::string_view SPrintDialogTitle = "Print to PDF";
inline constexpr std::string_view SPrintDialogFilter = "PDF files (*.pdf)";

// The views whose engine has not come yet.
inline constexpr std::string_view SViewNotAvailable =
    "This archive view is not available in this version of Vesk.";

} // namespace vesk
