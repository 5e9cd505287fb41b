// The texts of veskaction. Texts it shares with the views (the extract, failure and
// 7-Zip messages) stay in qelViewStrings.h and are used from there.
#pragma once

#include <string_view>

namespace vesk::action {

// The command-line options, compared exactly.
inline constexpr std::string_view OptShowOptions = "-vksShowOptions";
inline constexpr std::string_view OptExtract = "-vksExtract";
inline constexpr std::string_view OptExtractHere = "-vksExtractHere";
inline constexpr std::string_view OptExtractTo = "-vksExtractTo";
inline constexpr std::string_view OptTestArchive = "-vksTestArchive";
inline constexpr std::string_view OptEncryptArchive = "-vksEncryptArchive";
inline constexpr std::string_view OptAddToExisting = "-vksAddToExisting";
inline constexpr std::string_view OptAddToNew = "-vksAddToNew";
inline constexpr std::string_view OptZipAndEmail = "-vksZipAndEmail";

inline constexpr std::string_view SActMessageCaption = "Message";
inline constexpr std::string_view SActErrorCaption = "Error";

// The hidden main form's file dialogs.
inline constexpr std::string_view SActZipDefaultExt = "zip";
inline constexpr std::string_view SActOpenArchiveFilter = "Zip files|*.zip;*.zipx|All files (*.*)|*.*";
inline constexpr std::string_view SActSaveArchiveFilter = "Zip files|*.zip;*.zipx";
inline constexpr std::string_view SActOpenArchiveTitle = "Vesk - Open archive";
inline constexpr std::string_view SActSaveArchiveTitle = "Vesk - Save archive";

// Registration of the shell extension.
inline constexpr std::string_view SFailedToLoad = "Failed to load \"%s\"";
inline constexpr std::string_view SProcNotFound = "%s procedure not found in \"%s\"";
inline constexpr std::string_view SCallFailed = "Call to %s failed in \"%s\"";
inline constexpr std::string_view SRegisterEntry = "DllRegisterServer";
inline constexpr std::string_view SUnregisterEntry = "DllUnregisterServer";

// Extract driver.
inline constexpr std::string_view SExtractingFrom = "Vesk - Extracting from ";
inline constexpr std::string_view SExtractingFile = "Extracting file ";
inline constexpr std::string_view SExtractProblem =
    "A problem was encountered when trying to extract files from an archive.";
// The folder an archive is extracted to cannot be made: "%s" the folder and the
// system's reason.
inline constexpr std::string_view SCannotMakeFolder = "Could not make the folder \"%s\": %s.";
// The Extract dialog left with its folder box empty.
inline constexpr std::string_view SNoExtractFolder =
    "No folder to extract to was given: nothing was extracted.";
// A listed path that cannot even be looked at (a folder, an unreadable file).
inline constexpr std::string_view SCannotReadPath = "Could not read the file.";
// A listed archive that is not there (moved or deleted after it was chosen), or that
// cannot be read; "%s" the system's reason.
inline constexpr std::string_view SArchiveMissing = "Could not open the archive. The file does not exist.";
inline constexpr std::string_view SArchiveUnreadable = "Could not open the archive: %s.";
// A ZIP archive cut into numbered pieces (name.zip.001, name.zip.002, ...), which the
// 7-Zip library extracts laid end to end but the ZIP engine cannot read: "%s" the
// archive's name.
inline constexpr std::string_view SZipPiecesNotTested =
    "The archive \"%s\" is cut into numbered pieces (.001, .002, ...). Such an archive can be extracted, "
    "but not tested or encrypted: join its pieces into one file first.";
// An archive of another kind than ZIP (7z, RAR, TAR, UUE, ...), which the program
// extracts but whose test and encryption are the ZIP engine's: "%s" the archive's name.
inline constexpr std::string_view SNotZipNotTested =
    "The archive \"%s\" is not a ZIP archive. Such an archive can be extracted, but not tested or encrypted.";
// The folder the files went to, asked to be shown afterwards: "%s" the folder, the
// opener's path and the system's reason, or the opener's name, its exit status and what
// that status says.
inline constexpr std::string_view SOpenFolderNotStarted =
    "Could not open the folder \"%s\": %s could not be started: %s.";
inline constexpr std::string_view SOpenFolderExited =
    "Could not open the folder \"%s\": %s ended with exit status %d (%s).";
inline constexpr std::string_view SOpenerSyntax = "it did not understand its command line";
inline constexpr std::string_view SOpenerNoFolder = "it did not find the folder";
inline constexpr std::string_view SOpenerNoTool = "no program to show folders was found";
inline constexpr std::string_view SOpenerActionFailed = "the program that shows folders failed";
inline constexpr std::string_view SOpenerOtherStatus = "an error of its own";

// Test driver.
inline constexpr std::string_view STestCaption = "Vesk - Testing Archive";
inline constexpr std::string_view STestingHeader = "Testing: ";
inline constexpr std::string_view STestDate = "Date: ";
inline constexpr std::string_view STestItem = "testing: ";
inline constexpr std::string_view STestOk = " OK";
inline constexpr std::string_view STestFail = " FAIL";
inline constexpr std::string_view STestSkipped = " Skipped";
// An entry whose check the cancel cut short.
inline constexpr std::string_view STestCancelled = " Not checked (cancelled)";
inline constexpr std::string_view SActStatusCancelled = "Status: Operation was cancelled.";
inline constexpr std::string_view SActStatusNoErrors = "Status: No errors found in archive.";
inline constexpr std::string_view SActStatusPrefix = "Status: ";
inline constexpr std::string_view SActStatusOneError = " error found in archive.";
inline constexpr std::string_view SActStatusErrors = " errors found in archive.";
inline constexpr std::string_view SCancelTestQuestion = "Do you want to cancel the testing operation?";
inline constexpr std::string_view SActCopied = "Text has been sucessfully copied to the clipboard.";
inline constexpr std::string_view SActButtonOK = "OK";
inline constexpr std::string_view SActButtonCopy = "Copy to Clipboard";

// Encrypt driver.
inline constexpr std::string_view SCannotEncryptSfx = "Cannot encrypt a self-extracting (SFX) archive.";
inline constexpr std::string_view SAllEncrypted = "All the files in the archive have already been encrypted.";
inline constexpr std::string_view SEncryptingCaption = "Vesk - Encrypting: ";
inline constexpr std::string_view SEncryptingFile = "Encrypting file ";
inline constexpr std::string_view SActCancelEncryptQuestion =
    "Do you want to cancel encrypting files in the archive?";
// What became of each archive when several were chosen: a line each.
inline constexpr std::string_view SEncryptSummaryCaption = "Encrypt archives";
inline constexpr std::string_view SEncryptSummary = "What became of the archives:\r\n\r\n%s";
inline constexpr std::string_view SEncryptDone = "%s: encrypted";
// Entries whose data did not read back whole are left as they were: "%s" the archive's
// name, then the entries, one a line.
inline constexpr std::string_view SEncryptDoneExceptDamaged =
    "%s: encrypted, except these files, whose data is damaged and which were left as they were:\r\n%s";
inline constexpr std::string_view SEncryptDamagedLeft =
    "These files of \"%s\" are damaged: their data does not unpack to what the archive says. They were "
    "left as they were, not encrypted:\r\n%s";
inline constexpr std::string_view SEncryptNothingLeft = "%s: every file was encrypted already";
inline constexpr std::string_view SEncryptNotDone = "%s: not encrypted (%s)";
inline constexpr std::string_view SEncryptNotReached = "%s: not encrypted (stopped before it)";
inline constexpr std::string_view SEncryptStopped = "stopped";
inline constexpr std::string_view SEncryptFailedReason = "failed";

// Add and zip-and-mail driver.
inline constexpr std::string_view SSaving = "Saving ";
inline constexpr std::string_view SSavingCaption = "Vesk - Saving ";
inline constexpr std::string_view SCompressingFile = "Compressing file ";
inline constexpr std::string_view SMailFailed =
    "Could not send email. Either user canceled action or MAPI error occurred.";
// A chosen folder whose subfolders the "Include subfolders" option leaves out.
inline constexpr std::string_view SSubfoldersLeftOutCaption = "Vesk - Subfolders left out";
inline constexpr std::string_view SSubfoldersLeftOut =
    "These folders and everything in them are not added, because the option "
    "\"Include subfolders\" is off:\r\n\r\n%s\r\n\r\n"
    "To add them, turn on \"Include subfolders\" under Options..., Compression Options, and add "
    "again. Click OK to go on without them, or Cancel to add nothing.";
inline constexpr std::string_view SSubfoldersMore = "... and %d more";
// Chosen files that are not there (moved or deleted after they were chosen); each line
// a path, with the system's reason when it is another than a missing file.
inline constexpr std::string_view SFilesMissingCaption = "Files not found";
inline constexpr std::string_view SNothingToAdd =
    "Nothing was added. These chosen files do not exist (they may have been moved or deleted after "
    "they were chosen):\r\n\r\n%s";
inline constexpr std::string_view SSomeFilesMissing =
    "These chosen files do not exist (they may have been moved or deleted after they were chosen) "
    "and are left out:\r\n\r\n%s\r\n\r\nClick OK to add the others, or Cancel to add nothing.";
inline constexpr std::string_view SMissingWithReason = "%s (%s)";
// Chosen files the add did not find: gone while it ran, or no file to pack (a pipe, a
// link that leads nowhere).
inline constexpr std::string_view SFilesNotAdded = "These chosen files were not added:\r\n\r\n%s";
inline constexpr std::string_view SNotAddedGone = "%s (it no longer exists)";
inline constexpr std::string_view SNotAddedNoFile = "%s (it is neither a file nor a folder)";
// The end of an add that stored nothing: the new archive is not kept.
inline constexpr std::string_view SAddAbortedNew =
    "The add was aborted. Nothing was added, and the new archive \"%s\" was removed.";
// An add to an archive that is there while the options ask for a split size, which
// only a new archive takes: asked before anything else, No adds nothing.
inline constexpr std::string_view SAddExistingNotSplit =
    "The split size chosen in the options applies only to a new archive. The archive \"%s\" is already "
    "there: the files would be added to it as one file, which is not split.\r\n\r\nAdd them to it?";
inline constexpr std::string_view SAddAbortedExisting =
    "The add was aborted. The archive \"%s\" was left as it was.";
inline constexpr std::string_view SNewArchiveEmpty =
    "None of the chosen files could be added, so the new archive \"%s\" was not made.";
// A new archive and the action "Freshen files only", which has nothing to replace in it.
inline constexpr std::string_view SNewArchiveFreshenOnly =
    "Nothing was added, so the new archive \"%s\" was not made: the action \"Freshen files only\" replaces "
    "files that are in an archive already, and a new archive holds none.\r\n\r\nTo add the files, choose "
    "\"Add and replace files\" or \"Add and freshen files\" as the Action under Options..., Compression "
    "Options.";
// Follows the reason an add to an archive changed nothing when the action is that reason.
inline constexpr std::string_view SActionChosenInOptions =
    "\r\n\r\nThe action is chosen under Options..., Compression Options.";

} // namespace vesk::action
