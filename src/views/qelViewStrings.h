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

// Camera picture import.
inline constexpr std::string_view SCameraCaption = "Vesk Camera Aquisition";
inline constexpr std::string_view SCameraHint = "Click to refresh the camera list";
inline constexpr std::string_view SCameraSelect = "Select the camera to use:";
inline constexpr std::string_view SCameraMethodGroup = "Select the compression method to be used:";
inline constexpr std::string_view SCameraCompressNone = "No compression (store)";
inline constexpr std::string_view SCameraCompressLegacy = "Legacy compression (compatible)";
inline constexpr std::string_view SCameraCompressBest = "Best compression (zipx)";
inline constexpr std::string_view SCameraPicturesGroup = "Which pictures do you want?";
inline constexpr std::string_view SCameraGetAll = "Get all the pictures";
inline constexpr std::string_view SCameraGetSelected = "Let me select the pictures";
inline constexpr std::string_view SCameraAquiring = "Aquiring:";
inline constexpr std::string_view SCameraContinue = "Continue";
inline constexpr std::string_view SCameraNone = "<No cameras could be found>";
inline constexpr std::string_view SCameraSelectCaption = "Select Pictures";
inline constexpr std::string_view SCameraSelectPrompt = "Tick the pictures to transfer:";
inline constexpr std::string_view SCameraRefresh = "Refresh";

// FTP upload of an archive.
inline constexpr std::string_view SFtpCaption = "FTP Archive To Server";
inline constexpr std::string_view SFtpSend = "Send";
inline constexpr std::string_view SFtpAbort = "Abort";
inline constexpr std::string_view SFtpHostGroup = "Host details";
inline constexpr std::string_view SFtpAddress = "Address:";
inline constexpr std::string_view SFtpPort = "Port:";
inline constexpr std::string_view SFtpPassive = "Passive mode";
inline constexpr std::string_view SFtpUseProxy = "Use proxy server";
inline constexpr std::string_view SFtpProxyGroup = "Proxy server";
inline constexpr std::string_view SFtpProxyServer = "Server:";
inline constexpr std::string_view SFtpProxyType = "Type:";
inline constexpr std::array<std::string_view, 6> SFtpProxyTypes = {"Account", "User Site", "Site",
                                                                   "Open",    "User Pass", "Transparent"};
inline constexpr std::string_view SFtpUserName = "User name:";
inline constexpr std::string_view SFtpPassword = "Password:";
inline constexpr std::string_view SFtpLogonGroup = "FTP server logon details";
inline constexpr std::string_view SFtpFileGroup = "File details";
inline constexpr std::string_view SFtpSource = "Source filename:";
inline constexpr std::string_view SFtpDestination = "Destination filename:";
inline constexpr std::string_view SFtpSuccess = "Success - File was uploaded to FTP Server";
inline constexpr std::string_view SFtpFailure = "Failure - File could not be uploaded to FTP Server";

// Opening an item.
inline constexpr std::string_view SNoAssociatedProgram =
    "There is no program associated with this file.\r\nWould you like to view the file using the internal "
    "file viewer?";
inline constexpr std::string_view SConfirmCaption = "Confirm";

// Printing the list.
inline constexpr std::string_view SReportDataSet = "ZipFile";
inline constexpr std::string_view SReportDocumentName = "Vesk";
inline constexpr std::array<std::string_view, 5> SReportHeaders = {"Name", "Type", "Modified", "Size",
                                                                   "Ratio"};
inline constexpr std::array<std::string_view, 5> SReportFields = {"FileName", "FileType", "FileModified",
                                                                  "FileSize", "FileRatio"};
inline constexpr std::string_view SReportPageFormat = "Page %d of %d";

// The ZIP view.
inline constexpr std::string_view SCancelAddQuestion = "Do you want to cancel adding files to the archive?";
inline constexpr std::string_view SCancelExtractQuestion = "Do you want to cancel the extract operation?";
inline constexpr std::string_view SCancelEncryptQuestion =
    "Do you want to cancel encrypting files in the archive?";
// Asked when Cancel is pressed during any other operation of the ZIP view.
inline constexpr std::string_view SCancelOperationQuestion = "Do you want to cancel the current operation?";
inline constexpr std::string_view SCancelTestingQuestion = "Do you want to cancel the testing operation?";
inline constexpr std::string_view SCancelSplitQuestion = "Do you want to cancel splitting the archive?";
inline constexpr std::string_view SCancelSignQuestion = "Do you want to cancel signing files in the archive?";
inline constexpr std::string_view SCancelDeleteQuestion =
    "Do you want to cancel deleting files from the archive? The archive stays as it was.";
inline constexpr std::string_view SOperationAdding = "Adding: ";
// A file that cannot go into a new cabinet because another file has its stored name.
inline constexpr std::string_view SCabNameTaken =
    "Cannot add the file \"%s\": the cabinet already holds another file named \"%s\".";
// A file stored with a "\" of its name, which readers of cabinets take for a separator;
// the second form when other such files follow (their number in the last %d).
inline constexpr std::string_view SCabBackslashName =
    "The cabinet was made, but readers of cabinets take \"\\\" for a folder separator: the file \"%s\" "
    "comes out of it as \"%s\".";
inline constexpr std::string_view SCabBackslashNames =
    "The cabinet was made, but readers of cabinets take \"\\\" for a folder separator: the file \"%s\" "
    "comes out of it as \"%s\", and %d other files with \"\\\" in their names are split the same way.";
inline constexpr std::string_view SOperationScanning = "Scanning files: ";
inline constexpr std::string_view SOperationUpdating = "Updating: ";
inline constexpr std::string_view SOperationExtracting = "Extracting: ";
inline constexpr std::string_view SOperationEncrypting = "Encrypting: ";
inline constexpr std::string_view SFailureFile = "File ";
inline constexpr std::string_view SFailureNotAdded = " could not be added.";
inline constexpr std::string_view SFailureNotUpdated = " could not be updated.";
inline constexpr std::string_view SFailureNotExtracted = " could not be extracted.";
// An entry whose path led out of the target folder, written inside it all the same.
inline constexpr std::string_view SFailureWrittenInside = " was written inside the target folder.";
inline constexpr std::string_view SFailureNotEncrypted = " could not be encrypted.";
inline constexpr std::string_view SErrorBoxCaption = "Error";

// The engine's own questions, when a view leaves them to it.
inline constexpr std::string_view SEnginePromptCaption = "Vesk";
inline constexpr std::string_view SButtonYes = "Yes";
inline constexpr std::string_view SButtonNo = "No";
inline constexpr std::string_view SButtonNoToAll = "No to All";
inline constexpr std::string_view SButtonYesToAll = "Yes to All";
inline constexpr std::string_view SButtonAbort = "Abort";
inline constexpr std::string_view SButtonRetry = "Retry";
inline constexpr std::string_view SButtonIgnore = "Ignore";

// The file-association question.
inline constexpr std::string_view SAssociationsCaption = "Vesk";
inline constexpr std::string_view SAssociationsQuestion =
    "Vesk is not properly associated with all supported archives. To support full desktop "
    "integration it is recommended that Vesk be associated with these archives.\r\nDo you want to "
    "associate Vesk with these archives now?";
inline constexpr std::string_view SDoNotShowAgain = "Do not show again";

// The views whose engine has not come yet.
inline constexpr std::string_view SViewNotAvailable =
    "This archive view is not available in this version of Vesk.";

// Password prompts.
inline constexpr std::string_view SPasswordCaption = "Password";
inline constexpr std::string_view SPasswordForCaption = "Password for \"%s\"";
inline constexpr std::string_view SEnterPassword = "Enter password:";
inline constexpr std::string_view SPasswordWasWrong = "The password was wrong. Enter password:";
inline constexpr std::string_view SMaskPassword = "Mask password";
inline constexpr std::string_view SButtonOK = "OK";
inline constexpr std::string_view SButtonSkip = "Skip";
inline constexpr std::string_view SButtonCancel = "Cancel";
inline constexpr std::string_view SButtonHelp = "Help";

// A wait for another program's change of an archive.
inline constexpr std::string_view SLockWaitCaption = "Waiting";
inline constexpr std::string_view SLockWaitChange =
    "Another program is changing the archive \"%s\". Vesk waits until it is done; Cancel stops waiting.";
inline constexpr std::string_view SLockWaitRead =
    "Another program is reading the archive \"%s\". Vesk waits until it is done; Cancel stops waiting.";

// Test results.
inline constexpr std::string_view SViewResultsCaption = "View Results";
inline constexpr std::string_view SCopyToClipboard = "Copy to Clipboard";
inline constexpr std::string_view STestingArchive = "Testing: ";
inline constexpr std::string_view STestingItem = "testing: ";
inline constexpr std::string_view STestItemOK = " OK";
inline constexpr std::string_view STestItemFail = " FAIL";
// An item whose password prompt was skipped, or that a cancelled test never reached:
// nothing of it was checked.
inline constexpr std::string_view STestItemSkipped = " SKIPPED";
// An item whose check the cancel cut short.
inline constexpr std::string_view STestItemCancelled = " NOT CHECKED (cancelled)";
inline constexpr std::string_view SStatusNoErrors = "Status: No errors found in archive.";
inline constexpr std::string_view SStatusPrefix = "Status: ";
inline constexpr std::string_view SStatusOneError = " error found in archive.";
inline constexpr std::string_view SStatusErrors = " errors found in archive.";
inline constexpr std::string_view SStatusOneSkipped = " file skipped, not tested.";
inline constexpr std::string_view SStatusSkipped = " files skipped, not tested.";
inline constexpr std::string_view SStatusCancelled = "Status: Operation was cancelled.";
inline constexpr std::string_view SCopiedToClipboard = "Text has been sucessfully copied to the clipboard.";
inline constexpr std::string_view SInformationCaption = "Information";

// Extract dialog.
inline constexpr std::string_view SExtractCaption = "Extract files";
inline constexpr std::string_view SExtractTo = "Extract to:";
inline constexpr std::string_view SRemoveHistoryItem = "&Remove item from history list";
inline constexpr std::string_view SExtractFilesGroup = "Files";
inline constexpr std::array<std::string_view, 3> SExtractFilesItems = {"Selected file(s)", "All files",
                                                                       "File mask"};
inline constexpr std::string_view SExtractOptionsGroup = "Options";
inline constexpr std::string_view SOverwriteModeLabel = "Overwrite mode:";
inline constexpr std::array<std::string_view, 5> SOverwriteModeItems = {
    "Prompt user", "Always overwrite", "Skip if newer", "Skip if older ", "Never overwrite"};
inline constexpr std::string_view SCreateFolders = "Create Folders";
inline constexpr std::string_view SOpenExplorerWindow = "Open folder in file manager window";
inline constexpr std::string_view SExtractButton = "Extract";
inline constexpr std::string_view SNoFilesToExtract = "No files have been selected for extracting.";
// The help topic of the Extract dialog.
inline constexpr std::string_view SExtractHelpTopic = "UsingVeskExtractingfiles";

// Delete dialog.
inline constexpr std::string_view SDeleteCaption = "Delete files";
inline constexpr std::string_view SDeleteFilesGroup = " Files ";
inline constexpr std::string_view SDeleteAllFiles = "All files in the archive";
inline constexpr std::string_view SDeleteSelectedFiles = "Selected file(s) only";
inline constexpr std::string_view SDeleteButton = "Delete";

// Archive comment.
inline constexpr std::string_view SCommentCaption = "Archive Comment";
inline constexpr std::string_view SCommentDone = "Done";
inline constexpr std::string_view SCommentClear = "Clear";
inline constexpr std::string_view SShowCommentsOnOpen = "Show comments when opening Zip files.";
inline constexpr std::string_view SCommentModified =
    "The comment has been modified. Do you want to save it to the zip file?";

// Renaming an item and the archive.
inline constexpr std::string_view SRenameFileCaption = "Rename File";
inline constexpr std::string_view SRenameButton = "Rename";
inline constexpr std::string_view SRenameArchiveCaption = "Rename Archive";
inline constexpr std::string_view SCurrentArchiveName = "Current Archive Name:";
inline constexpr std::string_view SNewArchiveName = "New Archive Name:";
inline constexpr std::string_view SRenameArchiveNote =
    "Note: Do not include a file path or a file extension.";
inline constexpr std::string_view SRenameSameName =
    "Cannot rename archive. The source and destination file names are the same.";
inline constexpr std::string_view SRenameBlankName = "Cannot rename archive. File name cannot be blank.";
inline constexpr std::string_view SRenamePathOrExtension =
    "Cannot rename archive. File name cannot include a file path or a file extension.";
inline constexpr std::string_view SRenameNameExists =
    "Cannot rename archive. A file with the same name already exists.";

// The generic archive view (RAR and the outside archive library).
inline constexpr std::string_view SArchiveNotValid =
    "Could not open the archive. It is not a valid Vesk archive.";
inline constexpr std::string_view SArchiveFileMissing =
    "Could not open file. A file with this name does not exist.";
inline constexpr std::string_view SOverwriteFileWith = "Overwrite file \"%s\" with \"%s\"";
inline constexpr std::string_view SCouldNotDecrypt =
    "Could not decrypt file. Invalid password entered or the file is corrupt.";
inline constexpr std::string_view SErrorWhileExtracting = "Error while extracting file: ";
inline constexpr std::string_view SArchiveIsCorrupt = "The archive is corrupt and could not be read.";
// Where a text archive (UUE) was found damaged: the line's number, then the archive.
inline constexpr std::string_view SArchiveLineDamaged = "Line %s of \"%s\" is damaged.";

// The messages the outside archive library reports by identifier.
struct TXarcMessage {
    int Id;
    std::string_view Text;
};
inline constexpr TXarcMessage SXarcMessages[] = {
    {25101, "64 bit hearder"},
    {25102, "32 bit header"},
    {25103, "Error loading unacev2.dll..."},
    {25104, "Unable to read archive file list"},
    {25106, "File is read-only"},
    {25107, "File is hidden"},
    {25108, "File is a SysFile"},
    {25110, "File is a directory"},
    {25112, "File is a VolumeID"},
    {25113, "Invalid file attribute"},
    {25114, "Bad file header"},
    {25115, "Bad offset to local header"},
    {25116, "Bad block"},
    {25120, "Bad Huffman code"},
    {25121, "Invalid code encountered"},
    {25122, "Invalid comment header"},
    {25123, "No BEGIN line"},
    {25134, "Incorrect number of bits"},
    {25135, "Broken multi-volume chain"},
    {25136, "Error writing to file"},
    {25137, "Cabinets in the set do not have the same reserved space"},
    {25138, "Error closing file"},
    {25139, "Incomplete code set"},
    {25140, "Corrupt input"},
    {25150, "Error creating dir"},
    {25151, "File fails CRC check"},
    {25152, "File contains invalid decode tree"},
    {25153, "Decompression error"},
    {25154, "Error writing spanned-disk label"},
    {25155, "Disks contains neither label nor serial numbers to compare"},
    {25156, "Not enough disk space"},
    {25157, "Unable to create directory"},
    {25158, "Invalid directory"},
    {25159, "Invalid directory... defaulting to current"},
    {25160, "Disk full"},
    {25170, "is not accessible"},
    {25171, "disk is write protected"},
    {25172, "EOF not found"},
    {25176, "Unexpected end of file"},
    {25177, "Unexpected end of line"},
    {25178, "EOL not found"},
    {25179, "EOF not found"},
    {25180, "Error deleting file(s)"},
    {25190, "Command exec failed"},
    {25191, "Same input and output file-names"},
    {25192, "File not found"},
    {25193, "File size different"},
    {25194, "FileSize exceeds OS's support"},
    {25230, "Warning, unknown flags"},
    {25232, "Flat ScrollBar requires COMCTL32.dll version 4.71 or above."},
    {25235, "Error opening file"},
    {25236, "Error reading file or unexpected end of file"},
    {25237, "Error creating file"},
    {25238, "Header CRC error"},
    {25239, "Header ID error"},
    {25240, "Unexpected line break"},
    {25241, "Line found before 'BEGIN'"},
    {25242, "Skipped illegal char"},
    {25243, "Index out of bounds"},
    {25244, "Invalid or unsupported archive type for this operation"},
    {25245, "Invalid file name"},
    {25246, "Invalid length in send_bits"},
    {25247, "Inconsistent bit counts - gencodes"},
    {25248, "Bad lengths"},
    {25249, "Inconsistant local header"},
    {25250, "Insufficient lookahead"},
    {25251, "Maximum volumes 999"},
    {25253, "Out of memory"},
    {25254, "Out of memory while expanding memory stream"},
    {25255, "Uninitialized TMemoryStream object"},
    {25256, "Max file size exceeded"},
    {25258, "Uninitialized TFileStream object"},
    {25259, "Header not found. File may be corrupt"},
    {25260, "Unrar?.dll not found"},
    {25261, "Cabinet.dll not found"},
    {25262, "Ace.dll or Unace?.dll not found"},
    {25264, "Multi-Part GZIP files not supported"},
    {25265, "Too many nested dirs"},
    {25266, "Nothing to decode"},
    {25267, "Password not assigned"},
    {25268, "Nothing to do"},
    {25270, "Required event not assigned"},
    {25271, "Required property not assigned"},
    {25280, "Open quote, but no close quote"},
    {25281, "Open paran, but no close paran"},
    {25290, "Password protected"},
    {25293, "Seek error"},
    {25294, "Ambiguous Shannon-Fano decode tree encountered"},
    {25295, "No desktop folder"},
    {25296, "Error getting SHGetSpecialFolderLocation"},
    {25297, "Error getting Shell memory allocator"},
    {25298, "Size to small"},
    {25299, "FileSize not support for this format"},
    {25303, "Illegal text for search mode"},
    {25305, "Stack overflow"},
    {25310, "Stream read/write error"},
    {25324, "Streaming not supported with this archive type"},
    {25325, "Hardware does not support high performance timing"},
    {25326, "Unsupported compression method"},
    {25327, "Unknown file type"},
    {25328, "Unsupported version"},
    {25350, "Error updating archive"},
    {25355, "Unknown error"},
    {25402, "Version error"},
    {25443, "User canceled"},
    {25446, "Volume is out of sequence"},
    {25450, "Requires Win32 api"},
    {25901, "Extraction of this cabinet requires first disk of set"},
    {25902, "Previous volume in set"},
    {25903, "Next volume in set"},
    {25904, "Cabinet does not belong with this set"},
    {25905, "Insert FIRST diskette of this archive set"},
    {25906, "Insert LAST disk of this archive set"},
    {25910, "Further files in the archive were not extracted"},
    {26517, "Invalid password"},
    {26522, "Password failed"},
    {26800, "Skipped File"},
    {26859, "Nothing to do"},
    {26899, "Directory does not exist... Create?"},
};
// Splitting the archive.
inline constexpr std::string_view SSplitCaption = "Split Archive";
inline constexpr std::string_view SSplitNameLabel = "Enter name for split archive:";
inline constexpr std::string_view SSplitSizeLabel = "Enter the split size:";
inline constexpr std::string_view SSplitCustomLabel = "Enter custom size:";
inline constexpr std::string_view SSplitButton = "Split";
inline constexpr std::string_view SSplitHelpTopic = "FrmZipSplit";
inline constexpr std::string_view SSplitBrowseTitle = "Split name";
inline constexpr std::string_view SSplitNameSuffix = ".split";
inline constexpr std::string_view SSplitSizeNames[] = {"360 KB", "720 KB", "1.2 MB", "1.44 MB", "2.88 MB", "100 MB",
                                                       "200 MB", "250 MB", "600 MB", "650 MB", "700 MB",
                                                       "Custom Size"};
inline constexpr std::string_view SSplitSizeTypes[] = {"MB", "KB", "bytes"};
inline constexpr std::string_view SSplitSameName =
    "The name for the split volume cannot be the same as that of the active archive.";
inline constexpr std::string_view SSplitSizeRange =
    "The size of the split volume cannot be smaller than 64K or larger than 4GB.";
inline constexpr std::string_view SFileExistsOverwrite =
    "The file \"%s\" already exists.\r\n\r\nDo you want to overwrite it?";
inline constexpr std::string_view SZipFilesFilter = "Zip files|*.zip;*.zipx|All files (*.*)|*.*";
inline constexpr std::string_view SZipDefaultExt = "zip";

// The self-extractor builder.
inline constexpr std::string_view SSfxBuilderCaption = "Vesk SFX Builder";
inline constexpr std::string_view SSfxZipFileLabel = "Specify Zip file to be converted:";
inline constexpr std::string_view SSfxFolderLabel = "Specify default folder in which to unzip:";
inline constexpr std::string_view SSfxPromptOverwrite = "Prompt to overwrite files";
inline constexpr std::string_view SButtonCloseSfx = "Close";
inline constexpr std::string_view SSfxHelpTopic = "SFXArchives";
inline constexpr std::string_view SSfxDialogTitle = "Vesk Self-Extractor";
inline constexpr std::string_view SSfxLanguage = "US";
inline constexpr std::string_view SSfxSourceMissing =
    "The source Zip file does not exist. Self-Extracting archive could not be created.";
inline constexpr std::string_view SSfxCheckFailed = "Could not check archive. An unknown error has occurred.";
inline constexpr std::string_view SSfxIncompatible =
    "Cannot create SFX file from the source zip file. Ensure that the zip file does not contain the "
    "following:\r\n  - compression methods other than store or deflate\r\n  - WinZip or PKZip strong "
    "encryption methods (AES)\r\n  - Zip64 support\r\n  - spanned archives or segments\r\n";
// An encrypted directory: the self-extractor reads no encrypted names, and a copy with
// the names in clear is never made without the user's word.
inline constexpr std::string_view SSfxNamesEncrypted =
    "Cannot create SFX file from the source zip file: its file names are encrypted, and a "
    "Self-Extracting archive cannot read encrypted file names. Nothing was created.";
// The program's header keeps its texts in Windows-1252: a folder it cannot hold would be
// written as another folder ("?" for each character lost).
inline constexpr std::string_view SSfxFolderNotStorable =
    "The default folder \"%s\" cannot be stored in a Self-Extracting file, which holds only names "
    "of Western European characters. Self-Extracting archive could not be created.";
inline constexpr std::string_view SSfxNoStub =
    "Could not locate SFX stub. Self-Extracting archive could not be created.";
inline constexpr std::string_view SSfxCreatedTest =
    "\"%s\" has been created from \"%s\".\r\n\r\nDo you want to test it?";
inline constexpr std::string_view SSfxTestFailed = "An error occurred. The Self-Extracting file could not be tested.";
// The test run of a self-extractor.
inline constexpr std::string_view SSfxTestCaption = "Test of the Self-Extracting file";
inline constexpr std::string_view SSfxTestNote =
    "\"%s\" extracts its files into a temporary folder, which is removed with everything in it when this "
    "window closes.";
inline constexpr std::string_view SSfxTestRunning = "Extracting...";
inline constexpr std::string_view SSfxTestPassed =
    "The test succeeded: the self-extractor ended without error.";
inline constexpr std::string_view SSfxTestExitStatus =
    "The test failed: the self-extractor ended with exit status %d.";
inline constexpr std::string_view SSfxTestCrashed = "The test failed: the self-extractor ended abnormally.";
inline constexpr std::string_view SSfxTestContents = "%d file(s), %s bytes in all, were extracted.";

// The 7-Zip view and its error box.
inline constexpr std::string_view SUnableToLoad7Zip = "Unable to load 7zip library.";
inline constexpr std::string_view S7ZipUnknownMethod =
    "An unknown method was encountered while extracting. Most likely reason is corrupt archive.\n\rFile: %s.";
inline constexpr std::string_view S7ZipDataError = "A data error occurred while extracting. Possible reason is "
                                                   "corrupt archive or invalid password.\n\rFile: %s.";
inline constexpr std::string_view S7ZipCRCError =
    "A CRC error occurred while extracting. Most likely reason is corrupt archive.\n\rFile: %s.";
inline constexpr std::string_view S7ZipErrorCaption = "Error";
inline constexpr std::string_view SButtonIgnoreAll = "Ignore All";

// The CAB add-files dialog.
inline constexpr std::string_view SAddCabCaption = "Add Files";
inline constexpr std::string_view SAddCabSelectFiles = "Select files";
inline constexpr std::string_view SAddCabLookIn = "Look in:";
inline constexpr std::string_view SAddCabGoBack = "Go To Last Folder Visited";
inline constexpr std::string_view SAddCabMoveUp = "Up One Level";
inline constexpr std::string_view SAddCabCreateFolder = "Create New Folder";
inline constexpr std::string_view SAddCabViewMenu = "View Menu";
inline constexpr std::string_view SAddCabLargeIcons = "Large Icons";
inline constexpr std::string_view SAddCabSmallIcons = "Small Icons";
inline constexpr std::string_view SAddCabList = "List";
inline constexpr std::string_view SAddCabDetails = "Details";
inline constexpr std::string_view SAddCabFileName = "File name:";
inline constexpr std::string_view SAddCabCompression = "Compression";
inline constexpr std::string_view SAddCabMethod = "Method:";
inline constexpr std::string_view SAddCabMethods[] = {"LZX", "MSZip", "None (Store)"};
inline constexpr std::string_view SAddCabIncludeSubfolders = "Include subfolders";
inline constexpr std::string_view SAddCabIncludeSysFiles = "Include system and hidden files";
inline constexpr std::string_view SAddCabSaveFullPath = "Save full path info";
inline constexpr std::string_view SAddCabIncludeAttr = "Include only if archive attribute bit is set";
inline constexpr std::string_view SAddCabStoreDOSName = "Store DOS filename (8.3)";
inline constexpr std::string_view SAddCabResetAttr = "Reset archive attribute";
inline constexpr std::string_view SAddCabAddWildCards = "Add with *";
inline constexpr std::string_view SAddCabAdd = "Add";
inline constexpr std::string_view SAddCabCancel = "Cancel";
inline constexpr std::string_view SAddCabHelp = "Help";
inline constexpr std::string_view SAddCabNewFolder = "New Folder";
inline constexpr std::string_view SInvalidFileName = "%s\nThe above file name is invalid.";
inline constexpr std::string_view SAmbiguousFileName =
    "More than one file has the name '%s'.\n\nChoose one from the list of files.";
inline constexpr std::string_view SWarningCaption = "Warning";
inline constexpr std::string_view SColumnName = "Name";
inline constexpr std::string_view SColumnSize = "Size";
inline constexpr std::string_view SColumnType = "Type";
inline constexpr std::string_view SColumnModified = "Date Modified";
inline constexpr std::string_view SFileFolderType = "File Folder";
// The archive checksum dialog.
inline constexpr std::string_view SChecksumCaption = "Checksum";
inline constexpr std::string_view SChecksumFilesize = "Filesize:";
inline constexpr std::string_view SChecksumCRC32 = "CRC32:";
inline constexpr std::string_view SChecksumMD5 = "MD5 Hash:";
inline constexpr std::string_view SChecksumSHA1 = "SHA1 Hash:";
inline constexpr std::string_view SChecksumCancel = "Cancel";
inline constexpr std::string_view SChecksumClose = "Close";
inline constexpr std::string_view SChecksumCancelQuestion = "Do you want to cancel the checksum calculation?";

// The archive and item property dialogs.
inline constexpr std::string_view SArchivePropertiesCaption = "Archive Properties";
inline constexpr std::string_view SFilePropertiesCaption = "File Properties";
inline constexpr std::string_view SPropOK = "OK";
inline constexpr std::string_view SPropCancel = "Cancel";
inline constexpr std::string_view STabGeneral = "General";
inline constexpr std::string_view STabDetails = "Details";
inline constexpr std::string_view STabComment = "Comment";
inline constexpr std::string_view STabSignature = "Signature";
inline constexpr std::string_view SPropName = "Name:";
inline constexpr std::string_view SPropPath = "Path:";
inline constexpr std::string_view SPropType = "Type:";
inline constexpr std::string_view SPropArchiveType = "Archive Type:";
inline constexpr std::string_view SPropFiles = "Files:";
inline constexpr std::string_view SPropFileSize = "File Size:";
inline constexpr std::string_view SPropUnpackedSize = "Unpacked Size:";
inline constexpr std::string_view SPropCompressedSize = "Compressed Size:";
inline constexpr std::string_view SPropEncryptedLabel = "Encrypted:";
inline constexpr std::string_view SPropCreated = "Created:";
inline constexpr std::string_view SPropModified = "Modified:";
inline constexpr std::string_view SPropAccessed = "Accessed:";
inline constexpr std::string_view SPropAttributes = "Attributes:";
inline constexpr std::string_view SPropSize = "Size:";
inline constexpr std::string_view SPropRatio = "Compression Ratio:";
inline constexpr std::string_view SPropReadOnly = "Read-only";
inline constexpr std::string_view SPropHidden = "Hidden";
inline constexpr std::string_view SPropArchive = "Archive";
inline constexpr std::string_view SPropSystem = "System";
inline constexpr std::string_view SPropYes = "Yes";
inline constexpr std::string_view SPropNo = "No";
inline constexpr std::string_view SArcTypeZip = "ZIP";
inline constexpr std::string_view SArcTypeRar = "RAR5";
inline constexpr std::string_view SArcType7Zip = "7zip";
inline constexpr std::string_view SPropVerify = "Verify";
inline constexpr std::string_view SSignaturesRoot = "Signatures";
inline constexpr std::string_view SSignatureValid = "The signature is valid";
inline constexpr std::string_view SSignatureNotValid = "The signature is not valid or file has been changed";
inline constexpr std::string_view SSigningCertValid = "The signing certificate is valid";
inline constexpr std::string_view SSigningCertNotValid = "The signing certificate is not valid";

// The internal viewer, its find dialog and About box.
inline constexpr std::string_view SViewerCaption = "View";
inline constexpr std::string_view SViewerCaptionPrefix = "View - ";
inline constexpr std::string_view SViewerZeroBytes = "0 bytes";
inline constexpr std::string_view SViewerMenuFile = "File";
inline constexpr std::string_view SViewerMenuExit = "Exit";
inline constexpr std::string_view SViewerMenuEdit = "Edit";
inline constexpr std::string_view SViewerMenuCopy = "Copy";
inline constexpr std::string_view SViewerMenuSelectAll = "Select All";
inline constexpr std::string_view SViewerMenuFind = "Find...";
inline constexpr std::string_view SViewerMenuFindNext = "Find Next    ";
inline constexpr std::string_view SViewerMenuView = "View";
inline constexpr std::string_view SViewerMenuHexMode = "Hex Mode  ";
inline constexpr std::string_view SViewerMenuSetFont = "Set Font...";
inline constexpr std::string_view SViewerMenuHelp = "Help";
inline constexpr std::string_view SViewerMenuAbout = "About...";
inline constexpr std::string_view SSearchStringNotFound1 = "Search string '";
inline constexpr std::string_view SSearchStringNotFound2 = "' not found";
inline constexpr std::string_view SFindCaption = "Find";
inline constexpr std::string_view SFindLabel = "Find:";
inline constexpr std::string_view SFindWholeWord = "Match whole word only";
inline constexpr std::string_view SFindCaseSensitive = "Case sensitive";
inline constexpr std::string_view SFindButton = "Find";
inline constexpr std::string_view SFindCancel = "Cancel";
inline constexpr std::string_view SViewerAboutCaption = "About";
inline constexpr std::string_view SViewerAboutTitle = "File Viewer";
inline constexpr std::string_view SViewerAboutText = "Vesk Internal File Viewer";
inline constexpr std::string_view SViewerAboutOK = "OK";

// The favourites dialogs and the viewer choice.
inline constexpr std::string_view SFavoritesCaption = "Favorite Archives";
inline constexpr std::string_view SFavoritesSortedBy = "Favorite Zip Files sorted by";
inline constexpr std::string_view SFavoritesColumns[3] = {"Name", "Modified", "Folder"};
inline constexpr std::string_view SFavoritesSortTypes[3] = {"name:", "date:", "folder:"};
inline constexpr std::string_view SFavoritesFileName = "File name:";
inline constexpr std::string_view SFavoritesFilesOfType = "Files of type:";
inline constexpr std::string_view SFavoritesTypes[3] = {"Zip files", "All archives", "Encoded files"};
inline constexpr std::string_view SFavoritesOpen = "Open";
inline constexpr std::string_view SFavoritesCancel = "Cancel";
inline constexpr std::string_view SFavoritesAdd = "Add...";
inline constexpr std::string_view SFavoritesDelete = "Delete...";
inline constexpr std::string_view SHelpButton = "Help";
inline constexpr std::string_view SFavoritesHelpTopic = "FrmFavorites";
inline constexpr std::string_view SFavoritesAddTitle = "Add to Favorites";
inline constexpr std::string_view SFavoritesAddExt = "zip";
inline constexpr std::string_view SFavoritesAddFilter =
    "Zip files|*.zip;*.zipx|Zipx files (*.zipx)|*.zipx|Audio Zip files (*.mzip)|*.mzip|SFX files "
    "(*.EXE)|*.exe|RAR "
    "files|*.rar|CAB files|*.cab|7zip files|*.7z;*.001|Bzip2 files|*.bz2;*.tbz;*.bz|Encoded "
    "files|*.uue;*.xxe|Image "
    "files|*.iso;*.nrg;*.bin;*.img|All "
    "archives|*.zip;*.zipx;*.mzip;*.rar;*.7z;*.ace;*.bz2;*.tbz;*.bz;*.tar;*.arc;*.arj;*.cab;*.lha;*.lzh;*."
    "jar;*.exe;*"
    ".*gz;*.uue;*.xxe;*.iso;*.nrg;*.bin;*.img;*.001;*.rpm;*.chm;*.xz;*.dmg;*.lzma|All files (*.*)|*.*";
inline constexpr int SFavoritesAddFilterIndex = 11;
// Deleting takes archives off the list; the files themselves stay, and the texts say so.
inline constexpr std::string_view SFavoritesDeleteAll =
    "You have chosen to remove all archives from your list of favorites (the files themselves are not "
    "deleted). Do you want to proceed?";
inline constexpr std::string_view SDeleteFavCaption = "Delete";
inline constexpr std::string_view SDeleteFavSelected = "Remove the selected favorite only";
inline constexpr std::string_view SDeleteFavAll = "Remove all favorites (the files stay)";
inline constexpr std::string_view SDeleteFavDelete = "Delete";
inline constexpr std::string_view SViewChoiceCaption = "View";
inline constexpr std::string_view SViewChoiceGroup = "Select option to use";
inline constexpr std::string_view SViewChoiceAssociated = "Associated program";
inline constexpr std::string_view SViewChoiceInternal = "Internal viewer";
inline constexpr std::string_view SViewChoiceSpecified = "Specified viewer";
inline constexpr std::string_view SViewChoiceView = "View";
inline constexpr std::string_view SViewChoiceHelpTopic = "Viewingfiles";
inline constexpr std::string_view SViewChoiceOpenTitle = "Open";
// Programs here carry no extension: every file is offered and no extension is added to
// the chosen name, as in the Preferences' program browser.
inline constexpr std::string_view SViewChoiceOpenExt = "";
inline constexpr std::string_view SViewChoiceOpenFilter = "Programs|*";
// The archive wizard and its two progress windows.
inline constexpr std::string_view SWizardCaption = "Wizard: Choose an option";
inline constexpr std::string_view SWizardBack = "< Back";
inline constexpr std::string_view SWizardNext = "> Next";
inline constexpr std::string_view SWizardFinished = "Finished";
inline constexpr std::string_view SWizardChooseText =
    "Select one of the options below and click on the Next button. If you choose to create a new archive then a "
    "PKZip compatible zip file will be created.";
inline constexpr std::string_view SWizardExtract = "Extract all files from an archive";
inline constexpr std::string_view SWizardCreateAdd = "Create and add files to a new ZIP archive";
inline constexpr std::string_view SWizardAddExist = "Add files to an existing ZIP archive";
inline constexpr std::string_view SWizardArchiveNameExtract =
    "Enter the name of the archive that you want to unpack. You can search for it by clicking the folder image "
    "next to the edit field.";
inline constexpr std::string_view SWizardArchiveNameCreate =
    "Enter the name of the zip archive that you want to create. You can browse the system by clicking the folder "
    "image next to the edit field. Enter the full name including the folder. For example, C:\\test.zip";
inline constexpr std::string_view SWizardArchiveNameUpdate =
    "Enter the name of the zip archive that you want to update. You can browse the system by clicking the folder "
    "image next to the edit field.";
inline constexpr std::string_view SWizardArchiveName = "Archive name:";
inline constexpr std::string_view SWizardFolderText =
    "Enter the name of the folder into which you want to extract the files. If the folder does not exist, it will "
    "be created.";
inline constexpr std::string_view SWizardFolderLabel = "Destination folder for extracted files:";
inline constexpr std::string_view SWizardFilesText = "Click on \"Add files\" or \"Add folders\" to add files to the archive.";
inline constexpr std::string_view SWizardAddFiles = "Add files...";
inline constexpr std::string_view SWizardAddFolders = "Add folders...";
inline constexpr std::string_view SWizardRemove = "Remove";
inline constexpr std::string_view SWizardAddFilesTitle = "Add Files";
inline constexpr std::string_view SWizardAddFilesFilter = "All files (*.*)|*.*";
inline constexpr std::string_view SWizardFolderPrompt = "Select folder to be used:";
inline constexpr std::string_view SWizardBlankField = "Please specify a value for the field. It cannot be left blank.";
inline constexpr std::string_view SWizardOverwriteArchive =
    "The file \"%s\" already exists.\r\n\r\nDo you want to overwrite it?";
inline constexpr std::string_view SWizardNoFiles = "You must select some files to add to the archive.";
inline constexpr std::string_view SWizardOpenInVesk = "Do you want to open the archive in Vesk?";
inline constexpr std::string_view SWizardHelpTopic = "FrmWizard";
inline constexpr std::string_view SWizExtractCaption = "Extracting...";
inline constexpr std::string_view SWizAddingCaption = "Adding...";
inline constexpr std::string_view SWizUpdatingCaption = "Updating...";
inline constexpr std::string_view SWizBuildingFileList = "Buidling file list...";
inline constexpr std::string_view SWizExtractingFile = "Extracting file ";

// The Add Files dialog and the dropped-files dialog.
inline constexpr std::string_view SAddFilesCaption = "Add Files";
inline constexpr std::string_view SAddSelectFiles = "Select files";
inline constexpr std::string_view SAddLookIn = "Look in:";
inline constexpr std::string_view SAddGoBackHint = "Go To Last Folder Visited";
inline constexpr std::string_view SAddMoveUpHint = "Up One Level";
inline constexpr std::string_view SAddCreateFolderHint = "Create New Folder";
inline constexpr std::string_view SAddViewMenuHint = "View Menu";
inline constexpr std::string_view SAddFileName = "File name:";
inline constexpr std::string_view SAddCompression = "Compression";
inline constexpr std::string_view SAddMethod = "Method:";
inline constexpr std::string_view SAddAction = "Action:";
inline constexpr std::string_view SAddSplitSize = "Split size:";
inline constexpr std::string_view SAddEncryptFiles = "Encrypt files";
inline constexpr std::string_view SAddSignFiles = "Sign files";
inline constexpr std::string_view SAddUseUTF8 = "Use UTF8 for filenames";
inline constexpr std::string_view SAddWavCompression = "Enable WAV compression";
inline constexpr std::string_view SAddJpegCompression = "Enable JPEG compression";
inline constexpr std::string_view SAddIncludeSubfolders = "Include subfolders";
inline constexpr std::string_view SAddSaveFullPath = "Save full path info";
inline constexpr std::string_view SAddStoreDOSName = "Store DOS filename (8.3)";
inline constexpr std::string_view SAddIncludeSysFiles = "Include system and hidden files";
inline constexpr std::string_view SAddIncludeAttr = "Include only if archive attribute bit is set";
inline constexpr std::string_view SAddResetAttr = "Reset archive attribute";
inline constexpr std::string_view SAddWithWildcards = "Add with *";
inline constexpr std::string_view SAddButton = "Add";
inline constexpr std::string_view SAddHelpTopic = "FrmAddFiles";
inline constexpr std::array<std::string_view, 4> SAddViewModes = {"Large Icons", "Small Icons", "List", "Details"};
inline constexpr std::array<std::string_view, 9> SAddCompMethods = {
    "None (Store)", "Normal", "Fast", "Fast (DCL Implode)", "Maximum", "Maximum (PPMd)", "Maximum (BZip2)",
    "Maximum (Enhanced Deflate)", "Maximum (LZMA)"};
inline constexpr std::array<std::string_view, 3> SAddActions = {"Add and replace files", "Add and freshen files",
                                                                "Freshen files only"};
inline constexpr std::array<std::string_view, 14> SAddSplitSizes = {
    "No spanning", "Auto-Detect", "360 KB", "720 KB",  "1.2 MB",  "1.44 MB", "2.88 MB",
    "100 MB",      "200 MB",      "250 MB", "600 MB", "650 MB", "700 MB",  "4700 MB"};
inline constexpr std::string_view SAddInvalidFileName = "%s\nThe above file name is invalid.";
inline constexpr std::string_view SAddMoreThanOneFile =
    "More than one file has the name '%s'.\n\nChoose one from the list of files.";
// An add, freshen or update that packed no file and so changed nothing, by why: "%s"
// the archive. "Freshen files only" on an archive of no entries; that action where
// the archive holds none of the chosen files, or none newer; an add that found each
// chosen file in the archive and none newer; one that found nothing to take; one whose
// every file failed (each failure was said before).
inline constexpr std::string_view SAddNothingFreshenEmpty =
    "No file was added to \"%s\": \"Freshen files only\" replaces files that are in the archive already, "
    "and it holds none.\n\nTo add the files, choose \"Add and replace files\" or \"Add and freshen files\" "
    "as the action.";
inline constexpr std::string_view SAddNothingToFreshen =
    "No file was freshened in \"%s\": \"Freshen files only\" replaces only files that are in the archive "
    "already, and none of the chosen files is.";
inline constexpr std::string_view SAddNothingFreshened =
    "No file was freshened in \"%s\": \"Freshen files only\" replaces files of the archive with newer "
    "ones, and none of the chosen files is newer than its copy in the archive.";
inline constexpr std::string_view SAddNothingNewer =
    "No file was added to \"%s\": every chosen file is in the archive already, and none is newer than "
    "its copy there.";
inline constexpr std::string_view SAddNothingFound =
    "No file was added to \"%s\": the chosen files and folders hold no file the add takes (an empty "
    "folder, a name that matches nothing, or files the attribute options leave out).";
inline constexpr std::string_view SAddNothingAfterFailures =
    "No file was added to \"%s\": every file that was to go in failed, as was said for each.";
// A typed or remembered name that is neither a file nor a folder: "%s" the name, then
// the folder it was looked for in.
inline constexpr std::string_view SAddNoFileMatches =
    "No file or folder named \"%s\" is in \"%s\": nothing matches the name.\n\nCheck the name, or choose "
    "the files from the list.";
// A folder typed or chosen in the add dialogs that is there but whose names may not be
// read: the folder, then the system's reason.
inline constexpr std::string_view SAddFolderNotListed =
    "The folder \"%s\" cannot be listed (%s).\n\nThe list stays at the folder it shows.";
// A new cabinet that took no file: the first chosen name whose folder cannot be listed,
// with the system's reason, else the first chosen name.
inline constexpr std::string_view SCabFolderNotListed =
    "Could not create CAB archive: the folder \"%s\" cannot be listed (%s), so \"%s\" could not be added.";
inline constexpr std::string_view SCabNoFileAdded =
    "Could not create CAB archive: no file was added (nothing matches \"%s\", or no file that does may be "
    "read).";
// "%s" the cabinet, the system's reason.
inline constexpr std::string_view SCabNotNamed =
    "The cabinet \"%s\" was made but could not take its name: %s. A file of that name was left as it was.";
inline constexpr std::string_view SAddListName = "Name";
inline constexpr std::string_view SAddListSize = "Size";
inline constexpr std::string_view SAddListType = "Type";
inline constexpr std::string_view SAddListModified = "Date Modified";
inline constexpr std::string_view SAddListFolderType = "File Folder";
inline constexpr std::string_view SAddListFileType = "File";
inline constexpr std::string_view SAddNewFolderName = "New Folder";

inline constexpr std::string_view SAddDraggedCaption = "Add dragged files";
inline constexpr std::string_view SAddFileDropped = "File dropped:";
inline constexpr std::string_view SAddFilesDropped = "Files dropped:";
inline constexpr std::string_view SAddToArchive = "Add to archive:";
inline constexpr std::string_view SAddCompressionMethod = "Compression method:";
inline constexpr std::array<std::string_view, 3> SAddDraggedActions = {
    "Add and replace files", "Add and refreshen files", "Freshen files only"};
inline constexpr std::string_view SAddOptionsGroup = "Options";
inline constexpr std::string_view SAddEncryptAdded = "Encrypt added files";
inline constexpr std::string_view SAddSignAdded = "Sign added files";
inline constexpr std::string_view SAddShortFileNames = "Store filenames in 8.3 format";
inline constexpr std::string_view SAddAttributesGroup = "Attributes";
inline constexpr std::string_view SAddDraggedIncludeAttr = "Include only if archive attribute is set";
inline constexpr std::string_view SAddWavpackCompression = "Enable Wavpack compression";
inline constexpr std::string_view SAddDraggedHelpTopic = "FrmAddDragged";

// The audio zip view and its player.
inline constexpr std::array<std::string_view, 4> SAudioColumns = {"Track", "Title", "Artist", "Length"};
inline constexpr std::string_view SAudioTrackPrefix = "Track ";
inline constexpr std::string_view SAudioStopped = "Stopped";
inline constexpr std::string_view SAudioPaused = "Paused";
inline constexpr std::string_view SAudioPlaying = "Playing";
inline constexpr std::string_view SAudioPlayingShuffle = "Playing (Shuffle Mode)";
inline constexpr std::string_view SAudioNoOutput =
    "The track cannot be played: no sound output device is available, or none that plays its format.";
inline constexpr std::string_view SAudioNotPlayable =
    "The track cannot be played: its data is not audio that Vesk can play.";
inline constexpr std::string_view SHintPlay = "Play";
inline constexpr std::string_view SHintPause = "Pause";
inline constexpr std::string_view SHintStop = "Stop";
inline constexpr std::string_view SHintFirstTrack = "Play first track";
inline constexpr std::string_view SHintPreviousTrack = "Play previous track";
inline constexpr std::string_view SHintNextTrack = "Play next track";
inline constexpr std::string_view SHintLastTrack = "Play last track";
inline constexpr std::string_view SHintRepeatOn = "Turn repeat on";
inline constexpr std::string_view SHintRepeatOff = "Turn repeat off";
inline constexpr std::string_view SHintShuffleOn = "Turn shuffle on";
inline constexpr std::string_view SHintShuffleOff = "Turn shuffle off";
inline constexpr std::string_view SHintMute = "Mute";
inline constexpr std::string_view SHintSound = "Sound";

// Audio CD ripping.
inline constexpr std::string_view SCDRipCaption = "CD Audio Tracks";
inline constexpr std::string_view SCDReadError = "Error reading CD Audio track";
inline constexpr std::string_view SCDReadOnlyStream = "Cannot write to a read-only stream";
inline constexpr std::string_view SCDLibraryError = "Error initialising CD Audio library";
inline constexpr std::string_view SCDAudioDeviceError = "Can't initialize audio device";
inline constexpr std::string_view SCDNoTracksSelected = "No tracks have been selected";
inline constexpr std::string_view SCDNoArchiveName = "Must specify a valid archive filename";
inline constexpr std::string_view SCDDBConnectFailed = "Could not connect to the CDDB server";
inline constexpr std::string_view SCDDBNoMatch = "Could not find a match for the disc in the CDDB database";
inline constexpr std::string_view SCDDBError = "An error occurred while connecting to the CDDB server";
inline constexpr std::string_view SCDDBDiscInfoError = "An error occurred while getting Disc Information";
inline constexpr std::string_view SCDDBChooserCaption = "Choose which CDDB entry to select";
inline constexpr std::string_view STrackInfoCaption = "Track Information";
inline constexpr std::string_view SCDTrackTitlePrefix = "Track ";
inline constexpr std::array<std::string_view, 5> SCDTrackColumns = {"Track", "Title", "Artist", "Length", "Size"};
inline constexpr std::array<std::string_view, 9> SCDDriveSpeeds = {"Max", "1x", "2x", "4x", "8x",
                                                                   "16x", "32x", "40x", "48x"};
inline constexpr std::string_view SHintRefreshDevices = "Refresh device list";
inline constexpr std::string_view SHintQueryCDDB = "Query CDDB database for track information";
inline constexpr std::string_view SHintSelectAllTracks = "Select all tracks";
inline constexpr std::string_view SHintUnselectAllTracks = "Unselect all tracks";
inline constexpr std::string_view SHintEditTrack = "Edit track information";
inline constexpr std::string_view SHintEject = "Eject disc";
inline constexpr std::string_view SHintPlayNext = "Play Next";
inline constexpr std::string_view SHintPlayPrevious = "Play Previous";
inline constexpr std::string_view SCDSourcePage = "Source";
inline constexpr std::string_view SCDOptionsPage = "Options";
inline constexpr std::string_view SCDCompressWav = "Compress audio tracks";
inline constexpr std::string_view SCDLockDrive = "Lock CD drive while in use";
inline constexpr std::string_view SCDRetries = "No of Read Retries";
inline constexpr std::string_view SCDDriveSpeed = "Drive Speed";
inline constexpr std::string_view SCDCreateZip = "Create Zip";
// The drive list when the system has no CD drive.
inline constexpr std::string_view SCDNoDrives = "<No CD drives could be found>";
// The CDDB server's CGI, read from the settings file (section and key below).
inline constexpr std::string_view SCddbSection = "CDDB";
inline constexpr std::string_view SCddbServerKey = "Server";
inline constexpr std::string_view SCddbDefaultServer = "http://gnudb.gnudb.org/~cddb/cddb.cgi";

} // namespace vesk
