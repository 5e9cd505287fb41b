/*
 * Holds the text of the engine's error, warning and prompt messages, and maps the engine's error
 * codes to text. A native code becomes a message number through CodeTable in ZAMessageNumberOf,
 * and ZAMessageText then turns that number into text through Messages. Both functions return a
 * fallback instead of reading outside their table. The other messages are constant C strings, many
 * of them printf-style templates whose %s and %d places are filled in the order they appear. Some
 * strings are lowercase clauses with no closing stop, which read as pieces to set into the %s of a
 * longer message.
 */
#include "ZAMessages.h"

#include <array>
#include <cerrno>

namespace vesk {

namespace {

// Numbers 38 .. 46 have no text and no code uses them.
const std::array<std::string, ZAMessageCount> Messages = {
    "Unknown error",                                                                    // 0
    "Index out of bounds",                                                              // 1
    "Invalid compression mode. Mode must be in [0-9] range",                            // 2
    "Unexpected nil pointer",                                                           // 3
    "Invalid size or check sum of file or unsupported compression format",             // 4
    "File name is blank. Specify appropriate file name",                                // 5
    "File \"%s\" not found",                                                            // 6
    "Archive is not open",                                                              // 7
    "SFXStub property is not specified",                                                // 8
    "Cannot create file \"%s\"",                                                        // 9
    "Cannot create directory \"%s\"",                                                   // 10
    "Internal error. Update is not started",                                            // 11
    "Cannot open file \"%s\"",                                                          // 12
    "Cannot proceed when update is not ended. Preceding EndUpdate call is required.",   // 13
    "Cannot delete file \"%s\"",                                                        // 14
    "In-memory archive can be created only",                                            // 15
    "File is open in read-only mode",                                                   // 16
    "Invalid compressed size, rfs.size = %d, count = %d",                               // 17
    "Invalid archive file.",                                                            // 18
    "Cannot create output file. Probably file is locked by another process. FileName = '%s'.", // 19
    "Archive is open. You should close it beore performing this operation.",            // 20
    "Unable to create directory",                                                       // 21
    "Cannot find Zip64 directory end record",                                           // 22
    "Cannot compress file '%s'. Zip64 mode is not enabled",                             // 23
    "Cannot open archive file. Opening aborted or invalid file",                        // 24
    "Write to stream error",                                                            // 25
    "Cannot place SFX stub on volume. Volume size limit is too small",                  // 26
    "Archive is damaged. Open failed",                                                  // 27
    "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before archive creation instead of MakeSFX", // 28
    "Archive already has SFX stub",                                                     // 29
    "Multi-volume archive is not allowed for custom stream",                            // 30
    "Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate methods to add files several times", // 31
    "Deflate64 compression method is not supported",                                    // 32
    "MakeSFX error",                                                                    // 33
    "Hashed list of file names is invalid",                                             // 34
    "Cannot delete folder \"%s\"",                                                      // 35
    "File name is too long: \r\n\"%s\"",                                                // 36
    "Multiple transactions are not supported for multi-volume archives",                // 37
    "", "", "", "", "", "", "", "", "",                                                 // 38 .. 46
    "Certificate for recipient could not be found in the system store",                 // 47
    "Unable to read encrypted directory. Open failed",                                  // 48
    "Compression error occurred. Possible corrupt data stream",                         // 49
    "Decompression error occurred. Possible corrupt data stream",                       // 50
    "Could not validate WinZip encryption header. Possible corrupt data stream",         // 51
    "WinZip encryption validation failed. Possible corrupt data stream",                // 52
};

// Message number of each native code 0 .. 76.
constexpr std::array<int, ZANativeCodeCount> CodeTable = {
    0,  1,  1,  1,  1,  2,  3,  1,  4,  5,  // 0 .. 9
    5,  6,  6,  7,  7,  6,  1,  8,  6,  9,  // 10 .. 19
    10, 1,  11, 9,  1,  11, 13, 14, 15, 5,  // 20 .. 29
    6,  6,  16, 12, 17, 18, 19, 20, 6,  21, // 30 .. 39
    22, 23, 6,  23, 24, 24, 25, 26, 27, 28, // 40 .. 49
    29, 30, 31, 6,  6,  32, 33, 27, 34, 34, // 50 .. 59
    35, 36, 37, -1, -1, -1, -1, -1, -1, -1, // 60 .. 69
    -1, 47, 48, 49, 50, 51, 52,             // 70 .. 76
};

// Has static storage so that ZAMessageText can return a reference to it for out-of-range numbers;
// a reference to a local or temporary string would dangle once the function returned.
const std::string Empty;

} // namespace

// First step of the two-table lookup. The result is an index into Messages, not text. For example,
// code 9 gives 5 ("File name is blank"), code 12 gives 6 ("File \"%s\" not found") and code 71
// gives 47.
int ZAMessageNumberOf(int NativeCode) {
    // Any code outside the table, such as -1 or ZANativeCodeCount itself, counts as unknown and
    // gets message 0 instead of an out-of-bounds read.
    if (NativeCode < 0 || NativeCode >= ZANativeCodeCount) {
        return 0;
    }
    // The cast to size_t comes only after the check has ruled out negative codes. The result can
    // be -1, as for codes 63 to 70, and callers must be ready for it; ZAMessageText turns it into
    // Empty.
    return CodeTable[static_cast<size_t>(NativeCode)];
}

// The returned reference points into a namespace-scope array, so it stays valid for the life of
// the program. Numbers 38 to 46 pass the bounds check and still give an empty string, because
// their entries are empty.
const std::string& ZAMessageText(int MessageNumber) {
    // This check also catches the -1 that ZAMessageNumberOf returns for codes 63 to 70. The chain
    // ZAMessageText(ZAMessageNumberOf(65)) therefore ends at Empty and never indexes Messages with
    // a negative value.
    if (MessageNumber < 0 || MessageNumber >= ZAMessageCount) {
        return Empty;
    }
    return Messages[static_cast<size_t>(MessageNumber)];
}

// Ends in a colon and a space, so whatever is appended right after it reads as a separate value,
// for example " - Engine code: 12".
const char* const ZAEngineCodeSuffix = " - Engine code: ";
const char* const ZAEngineVersion = "2.74 ";
const char* const ZASpanningModeOnOpenArchive = "Cannot set spanning mode on open archive";

// Takes three strings in this order: the file, the certificate, then the reason signing failed.
const char* const ZASignFailed = "Unable to sign \"%s\" with the certificate \"%s\": %s";
const char* const ZASignStoreFailed = "Unable to store the signing certificates in the archive: %s";
// This message and those that follow, through ZADirectoryPasswordMissing, explain why an encrypted
// archive was not rewritten. Only ZARecipientCertMissing takes an argument: one %s, in parentheses
// after the word certificate.
const char* const ZAMaskedHeadersOnly =
    "The encrypted directory of this archive is missing or damaged. The entries' own headers hide their "
    "names and sizes, so the archive cannot be repaired from them and is left as it is.";
const char* const ZARecipientCertMissing =
    "The archive's directory is encrypted for a recipient whose certificate is not on this system (%s). "
    "Without it the directory cannot be encrypted for that recipient again, so the archive is left as it "
    "was. Add the recipient's certificate to a certificate store and try again.";
const char* const ZADirectoryPasswordForUpdate =
    "The archive's directory is encrypted, and no password to encrypt it again was given, so the archive "
    "is left as it was. Open the archive again with its password and try again.";
const char* const ZANamesPasswordNeeded =
    "A password is needed to encrypt the names of the files with it, and none was given, so the archive is "
    "left as it was. Give a password and try again.";
const char* const ZANamesNeedStrongCipher =
    "The names of the files can only be encrypted with a strong encryption method (AES, 3DES, RC2 or RC4 "
    "strong encryption), not with traditional or WinZip AES encryption, so the archive is left as it was. "
    "Choose a strong encryption method and try again.";
const char* const ZAEntriesPasswordNeeded =
    "A password is needed to encrypt the files with it, and none was given, so the archive is left as it "
    "was. Give a password and try again.";
const char* const ZADirectoryPasswordMissing =
    "The archive's directory opens with a password as well as with certificates. Without that password it "
    "cannot be encrypted the same way again, so the archive is left as it was. Give the password and try "
    "again.";

// These four messages about another program's changes each take the archive path as their single
// %s.
const char* const ZAArchiveInUse =
    "The archive \"%s\" is being changed by another program. Try again when it is done";
const char* const ZAArchiveChangedSinceRead =
    "The archive \"%s\" was changed by another program after it was opened. Nothing was changed; "
    "open it again and repeat the change";
const char* const ZAArchiveWaitStopped =
    "Stopped while waiting for another program's change of the archive \"%s\" to end. Nothing was "
    "changed";
const char* const ZAArchiveChangedSinceListed =
    "The archive \"%s\" was changed by another program after it was opened: what is shown of it is out "
    "of date. Open it again and repeat the command";
// Takes the archive path, then the recovery file path. ZARecoveryWholeKeptAside,
// ZARecoveryWholeLeft, ZARecoveryUnfinishedRemoved and ZARecoveryKeptAside take the same two
// strings in the same order.
const char* const ZARecoveryMismatch =
    "The archive \"%s\" was changed since an interrupted update: it is not the file the update "
    "left behind. Its recovery file \"%s\" was left untouched; move it away to open the archive";
const char* const ZARecoveryWholeKeptAside =
    "The archive \"%s\" was opened as it is: it is a whole archive again since an interrupted update, "
    "written by another program since. The recovery file of that update was not applied; it was kept as "
    "\"%s\"";
const char* const ZARecoveryWholeLeft =
    "The archive \"%s\" was opened as it is: it is a whole archive again since an interrupted update, "
    "written by another program since. The recovery file of that update, \"%s\", was not applied and "
    "could not be moved aside; it was left where it is";
// Takes three strings: the archive, the recovery file, and the reason it cannot be read, which
// goes last inside parentheses.
const char* const ZARecoveryUnreadable =
    "The archive \"%s\" may have been left cut by an interrupted update: its recovery file \"%s\" "
    "cannot be read (%s). The archive and the recovery file were left untouched; open the archive as "
    "the user who was updating it";
// The order differs from ZARecoveryUnreadable: the archive first, then the reason, then the
// recovery file. Passing the strings in that other message's order would put the reason where the
// file name belongs.
const char* const ZARecoveryFailed =
    "The archive \"%s\" could not be put back after an interrupted update: %s. Its recovery file "
    "\"%s\" was kept";
const char* const ZARecoveryUnfinishedRemoved =
    "An update of the archive \"%s\" was stopped while it saved its recovery file, before it changed the "
    "archive: the archive is as it was, and the unfinished recovery file \"%s\" was removed";
const char* const ZARecoveryKeptAside =
    "The archive \"%s\" was opened as it is: it is a whole archive, not the file that an interrupted update "
    "left cut at its place on the disk. The recovery file of that update was not applied; it was kept as "
    "\"%s\"";
// The third %s is a reason clause. Filling it with ZANotOwnLinked gives "...was not applied,
// because it has other names (hard links) as well. Only a recovery file...".
const char* const ZARecoveryNotOwn =
    "The archive \"%s\" was not changed: the recovery file \"%s\" beside it or named by it was not "
    "applied, because %s. Only a recovery file that you wrote yourself is applied; move it away to open the "
    "archive";
// Takes the archive, the file found at the recovery file's place, and a reason clause of the same
// kind as in ZARecoveryNotOwn.
const char* const ZARecoveryIgnored =
    "The archive \"%s\" was opened as it is: it is a whole archive. The file \"%s\" at the place of its "
    "recovery file was ignored, because %s; only a recovery file that you wrote yourself is applied";
// Has a %s of its own, so it must be formatted with its cause first. Only the finished clause is
// then passed as the reason of ZARecoveryNotOwn or ZARecoveryIgnored.
const char* const ZANotOwnUnreadable = "it cannot be read (%s)";
// Takes the archive path, then the path of the copy record. ZACopyIntoOtherFile takes the same two
// strings in the same order.
const char* const ZACopyIntoCut =
    "The archive \"%s\" holds only part of a new archive: copying that archive into it was stopped before "
    "it was whole, so the file is damaged, whatever it seems to hold. The record of that copy is \"%s\"; "
    "move it away to open the file as it is";
const char* const ZACopyIntoOtherFile =
    "The archive \"%s\" was opened as it is: it is not the file that a new archive was being copied into "
    "when that copy was stopped. The record of that copy was kept as \"%s\"";
// Needs four strings: the archive, the attribute name, the attribute name again for the command
// shown in the text, and finally the file path quoted in that command.
const char* const ZACopyIntoCutOnFile =
    "The archive \"%s\" holds only part of a new archive: copying that archive into it was stopped before "
    "it was whole, so the file is damaged, whatever it seems to hold. The file carries the record of that "
    "copy (its extended attribute \"%s\"); remove it (setfattr -x %s \"%s\") to open the file as it is";
// Lowercase with no closing stop, so it reads as a clause inside another message. Its one %s, in
// parentheses, is the underlying cause.
const char* const ZACopyRecordNotKept =
    "no record of the copy, which every reader of the file would find should the copy be stopped, could "
    "be kept with the file (%s)";
// Another lowercase clause. Its %s is the name of the file already in the way.
const char* const ZARecoveryNameTaken = "a file \"%s\" is there already, which is not replaced";
// Takes the archive name, then the cause in parentheses. ZANewArchiveNotCopied and
// ZANewArchiveNotNamed take the same two in the same order.
const char* const ZANewArchiveCopyCut =
    "The new archive \"%s\" could not be written whole into the file of its name (%s): that file now "
    "holds only part of it and is damaged";
const char* const ZANewArchiveNotCopied =
    "The new archive \"%s\" was written but could not take the place of the file of its name (%s); "
    "that file was left as it is. No archive was made";
const char* const ZANewArchiveNotNamed =
    "The new archive \"%s\" was written but could not be given its name (%s); a file put at that name "
    "meanwhile was left as it is. No archive was made";
// Takes one string and two numbers: the archive, then the size of each volume, then the file size
// limit. Swapping the numbers would state the limit as the volume size.
const char* const ZANewSetVolumeOverLimit =
    "The volumes of the split archive \"%s\" would take %d bytes each, more than the file size limit of %d "
    "bytes (ulimit -f): no volume of that size can be written. No archive was made";
// The volume comes before the archive, which is the reverse of ZANewSetNotNamed. That message
// takes the archive, then the volume, then the cause.
const char* const ZANewSetDiskFull =
    "There is not enough space on the disk for the volume \"%s\" of the split archive \"%s\". No archive "
    "was made";
const char* const ZANewSetNotNamed =
    "The new split archive \"%s\" was written but its volume \"%s\" could not be given its name (%s). "
    "No archive was made";
// This clause and the four after it are reasons for the "because %s" of ZARecoveryNotOwn and
// ZARecoveryIgnored. Only ZANotOwnFolder needs its own %s, the folder, filled in first.
const char* const ZANotOwnOtherUser = "it belongs to another user";
const char* const ZANotOwnChangeable = "other users may change it";
const char* const ZANotOwnLinked = "it has other names (hard links) as well";
const char* const ZANotOwnNotAFile = "it is not an ordinary file";
const char* const ZANotOwnFolder = "its folder \"%s\" lets other users put files there";
// Takes three strings: the archive, the recovery folder, then the cause. ZANoRecoveryFileNoFolder
// drops the folder and takes only the archive and the cause.
const char* const ZANoRecoveryFile =
    "The archive \"%s\" was not changed: no recovery file could be written beside it or in \"%s\" "
    "(%s)";
const char* const ZANoRecoveryFileNoFolder =
    "The archive \"%s\" was not changed: no recovery file could be written beside it (%s), and there is "
    "no recovery folder to write it to (neither XDG_STATE_HOME nor HOME names a folder)";

// Takes the old name, the new name, then the entry name found taken. ZARenameFolderTaken takes the
// same three places, with a folder name last.
const char* const ZARenameNameTaken =
    "Cannot rename \"%s\" to \"%s\": the archive already holds an entry named \"%s\". Nothing was changed";
// Takes only the old and new names. The rule it states about ".." and drives is enforced
// elsewhere; here it is only text.
const char* const ZARenameUnsafeName =
    "Cannot rename \"%s\" to \"%s\": an entry's new name must be a relative path without \"..\" parts or a "
    "drive. Nothing was changed";
const char* const ZARenameFolderTaken =
    "Cannot rename \"%s\" to \"%s\": the archive holds entries in a folder named \"%s\". Nothing was changed";

// Takes the entry name only. The reason is fixed text about code page 437 and UTF-8.
const char* const ZACommentNotStorable =
    "Cannot set the comment of \"%s\": the entry's name is stored in code page 437 and would read otherwise "
    "as UTF-8, and code page 437 cannot hold every character of the comment. Nothing was changed";
// Two numbers: the comment's size in bytes first, then the largest size allowed.
const char* const ZAArchiveCommentTooLong =
    "The archive comment is too long: it takes %d bytes, and an archive comment can hold at most %d. Nothing "
    "was changed";
// Takes no arguments. It names the bytes that begin the ZIP end-of-central-directory record, which
// a reader scanning for that record would mistake the comment for.
const char* const ZAArchiveCommentEndMark =
    "The archive comment holds the characters \"PK\", 0x05, 0x06 that mark the end record of a ZIP archive: "
    "other programs would take the comment for the end of the archive and find no files in it. Nothing was "
    "changed";
// The literal "..." after %s shows the name as a cut-off prefix. The two numbers follow it: bytes
// taken, then the limit.
const char* const ZANameTooLong =
    "The name \"%s...\" is too long: it takes %d bytes, and an entry's name can hold at most %d. The "
    "archive was left as it was";
const char* const ZARenameCommentNotStorable =
    "Cannot rename \"%s\" to \"%s\": the new name is stored in code page 437 or as bytes, its comment goes "
    "with it, and code page 437 cannot hold every character of the comment. Nothing was changed";
// Takes two strings, old name and new name, then two numbers, bytes taken and then the limit.
const char* const ZARenameCommentTooLong =
    "Cannot rename \"%s\" to \"%s\": with the new name the comment is stored in UTF-8 and takes %d bytes, and "
    "an entry's comment can hold at most %d. Nothing was changed";
const char* const ZAEntryCommentNotStorable =
    "The entry \"%s\" was not added or changed: its name is stored in code page 437 and would read otherwise "
    "as UTF-8, and code page 437 cannot hold every character of its comment";
// Takes one string and two numbers: the entry, its comment size, then the limit. ZACommentTooLong
// uses the same layout.
const char* const ZAEntryCommentTooLong =
    "The entry \"%s\" was not added or changed: its comment takes %d bytes, and an entry's comment can hold "
    "at most %d";
// Its one %s is the file that returned fewer bytes than its size.
const char* const ZASourceShortRead =
    "The file \"%s\" gave fewer bytes than its size when it was read, though neither its size nor its times "
    "changed; it was not added";
const char* const ZACommentTooLong =
    "The comment of \"%s\" is too long: it takes %d bytes, and an entry's comment can hold at most %d. The "
    "archive was left as it was";

const char* const ZAVolumeMissing =
    "Cannot open archive file: its volume \"%s\" is missing. Put every volume of the set in one folder and "
    "try again";
// Adjacent string literals are joined by the compiler into one string, so this is a single message
// with no placeholders.
const char* const ZADirectoryPasswordNeeded = "Cannot open archive file: its directory is encrypted, so a "
                                              "password is needed to list or extract it, and "
                                              "none was given (or the one given is wrong)";
// Both this message and ZASourceContentChanged take the file path only. They differ in whether the
// size or only the content changed.
const char* const ZASourceChanged =
    "The file \"%s\" changed while it was being added (its size is not the one it had when it was read); it "
    "was not added. Add it again when it is no longer being written";
const char* const ZASourceContentChanged =
    "The file \"%s\" changed while it was being added (its content changed while it was read, though its "
    "size did not); it was not added. Add it again when it is no longer being written";
const char* const ZAFolderInTheWay = "Cannot create file \"%s\": a folder of that name is in the way";
// The single %d is the method number that was asked for. The list of writable methods is fixed
// text and must be kept in step with the writer by hand.
const char* const ZAMethodNotWritable =
    "Compression method %d cannot be written by this program (it writes Store 0, Deflate 8, Deflate64 9, "
    "Implode 10, BZip2 12, LZMA 14, JPEG 96, WavPack 97 and PPMd 98). Nothing was written";

const char* const ZADirectoryRebuilt =
    "The archive is damaged: its central directory is missing or damaged, so its entries were found by their "
    "own headers, and what only the directory held (entries it alone named, comments, attributes) may be "
    "lost";
const char* const ZAEntryCutShort =
    "The archive ends inside this entry: its data is cut short and cannot be read";
// The second %s sits right after "headers." with no space, so the text set there must begin with
// its own space, as ZARepairUnreadable does. The two "\n" characters leave a blank line before the
// question.
const char* const ZARepairQuestion =
    "The archive \"%s\" is damaged: its central directory is missing or damaged, so its entries were found "
    "by their own headers.%s\n\nTo change it, Vesk writes a new directory of the entries it found; anything "
    "else the archive held is then lost. Write it so?";
// Starts with a space so that it joins the sentence before it in ZARepairQuestion. Its %s holds
// the list of entries that could not be read.
const char* const ZARepairUnreadable = " These entries could not be read and would be lost: %s.";
// Takes two numbers: the count in the end record first, then the count found in the directory.
const char* const ZADirectoryCountWrong =
    "The archive is damaged: its end record counts %d entries, but its central directory holds %d; every "
    "entry is read, and the next change to the archive writes the right count";
const char* const ZARepairDeclined =
    "The archive \"%s\" is damaged (its central directory is missing or damaged) and was not changed";
const char* const ZAMultiVolumeUnchanged =
    "The archive \"%s\" is a set of several volumes (split or spanned). Such a set cannot be changed: every "
    "volume was left as it was";
// Takes the volume file first, then the archive it belongs to.
const char* const ZAVolumeOfSetUnchanged =
    "The file \"%s\" is one volume of the archive \"%s\", a set of several files (split, spanned or cut into "
    "numbered pieces). A volume is never read, changed or repaired on its own, and such a set cannot be "
    "changed: every file of the set was left as it was";
// The second %s is a description of what the file is, placed after "is", as in "is %s, not a ZIP
// archive".
const char* const ZANotZipArchive =
    "The file \"%s\" is %s, not a ZIP archive: any ZIP archive in it is one of its files. It cannot be read "
    "or changed as a ZIP archive, and was left as it was";
// Takes three numbers: the comment's size, the size of the comment and end records together, then
// the volume size.
const char* const ZAEndRecordsOverVolume =
    "The archive comment of %d bytes and the records that end the archive take %d bytes, more than a volume "
    "of %d bytes holds, and they cannot be divided among volumes. The archive was not made: choose larger "
    "volumes or a shorter comment";
const char* const ZASplitOnlyNew =
    "The archive \"%s\" is already there: a split archive is only ever made new, never out of an archive "
    "that exists. The archive was left as it was";

// These "Not added" texts describe one source item each. ZANotAddedMissing and
// ZANotAddedUnlistable take a cause, and the name-clash ones take two entry names: this item's,
// then the other one's.
const char* const ZANotAddedSpecial = "Not added: it is a named pipe, socket or device, not a file or folder";
const char* const ZANotAddedDanglingLink = "Not added: it is a symbolic link whose target does not exist";
const char* const ZANotAddedMissing = "Not added: there is no such file or folder (%s)";
const char* const ZANotAddedUnlistable =
    "Not added: the folder cannot be listed (%s), so what it holds is unknown";
const char* const ZANotAddedNameTaken =
    "Not added: its entry name \"%s\" is taken by \"%s\", added in the same operation, and one entry "
    "cannot hold two files";
const char* const ZANotAddedFileAndFolder =
    "Not added: its entry \"%s\" and \"%s\", added in the same operation, would make one place both a "
    "file and a folder";
const char* const ZANotAddedArchiveHolds =
    "Not added: its entry \"%s\" and the entry \"%s\" the archive holds already would make one place both a "
    "file and a folder";
const char* const ZANotAddedFolderLink =
    "Not added: it is a symbolic link to a folder, and links to folders are not followed";


// Neither text ends with a stop, so ZAUpdateWriteFailed and ZAUpdateNotPutBack, which put ". "
// after their first %s, end the sentence correctly.
const char* const ZAWriteNoSpace = "There is not enough space on the disk";
const char* const ZAWriteTooLarge = "The file is too large for the file system or the file size limit";

// Worked example: with ZAWriteNoSpace and the archive "a.zip" it reads "There is not enough space
// on the disk. The archive \"a.zip\" was left as it was".
const char* const ZAUpdateWriteFailed = "%s. The archive \"%s\" was left as it was";
// Takes the archive, its size, then the file size limit.
const char* const ZAUpdateOverFileSizeLimit =
    "The archive \"%s\" (%d bytes) is too large to be changed under the file size limit of %d bytes: the "
    "change could be neither written nor undone, so the archive was left as it was";

// Takes four strings in this order: the write failure, the archive, the reason it could not be put
// back, and the recovery file that will restore it.
const char* const ZAUpdateNotPutBack =
    "%s. The archive \"%s\" could not be put back as it was either (%s): it stays cut until it is opened "
    "again with room on the disk, which puts it back from its recovery file \"%s\"";
// Takes the temporary file, then the limit. ZASetEntryTempNoSpace takes the temporary file only.
const char* const ZASetEntryTempOverLimit =
    "Each file goes into a split archive packed whole into a temporary file first, and packed it does not "
    "fit in the temporary file \"%s\" under the file size limit of %d bytes (ulimit -f); it was not added";
const char* const ZASetEntryTempNoSpace =
    "Each file goes into a split archive packed whole into a temporary file first, and there is not enough "
    "space on the disk for the temporary file \"%s\"; it was not added";
const char* const ZAChangeNotMade = "The change was not made";
// Lowercase with no closing stop, in the same shape as the reason clauses, so it can stand where a
// cause string goes.
const char* const ZAWriteFailureUnknown = "a write failed";

// These three messages take the path first, then the cause.
const char* const ZACannotOpenBecause = "Cannot open file \"%s\": %s";
const char* const ZACannotCreateBecause = "Cannot create file \"%s\": %s";
const char* const ZACannotMakeFolderBecause = "Cannot create directory \"%s\": %s";
// This message and the other "NameTaken" extraction texts after it take three strings: the entry
// now being extracted, the entry already extracted, and the path that entry was written to. Each
// ends with the reason the two met at one path.
const char* const ZALedOutNameTaken =
    "Cannot create file for \"%s\": \"%s\" was already extracted to \"%s\", and the path of one of "
    "them leads out of the target folder";
const char* const ZADotDotNameTaken =
    "Cannot create file for \"%s\": \"%s\" was already extracted to \"%s\", and the \"..\" parts of the "
    "path of one of them were left out";
const char* const ZANulCutNameTaken =
    "Cannot create file for \"%s\": \"%s\" was already extracted to \"%s\", and the name of one of them "
    "was cut at a NUL byte";
const char* const ZABackslashNameTaken =
    "Cannot create file for \"%s\": \"%s\" was already extracted to \"%s\", and a \"\\\" in the name of "
    "one of them was taken as a folder separator";
const char* const ZARecodedNameTaken =
    "Cannot create file for \"%s\": \"%s\" was already extracted to \"%s\", and the name of one of them "
    "was stored in code page 437, the other's in other bytes that read alike";
const char* const ZADuplicateNameTaken =
    "Cannot create file for \"%s\": \"%s\" was already extracted to \"%s\", and the archive holds that "
    "name twice";
const char* const ZASamePlaceNameTaken =
    "Cannot create file for \"%s\": \"%s\" was already extracted to \"%s\", and both names are spellings "
    "of that one place";
// Takes only the entry name, since no path inside the target folder could be made from it.
const char* const ZANameNamesNoFile =
    "Cannot create file for \"%s\": its name names no file inside the target folder";
// Takes the entry name, then the path it was actually written to. ZADotDotWritten uses the same
// order.
const char* const ZALedOutWritten = "\"%s\" leads out of the target folder: it was written to \"%s\"";
const char* const ZADotDotWritten = "The \"..\" parts of \"%s\" were left out: it was written to \"%s\"";
// Takes the archive, then the cause.
const char* const ZAReadOnlyBecause =
    "File is open in read-only mode: the archive \"%s\" cannot be changed (%s)";

// Maps an errno value to a sentence without a stop. ENOSPC and EDQUOT both mean that no more space
// can be used, so both give ZAWriteNoSpace; EFBIG gives ZAWriteTooLarge. Any other value, such as
// EIO or 0, gives an empty literal rather than a null pointer, so callers can test for an empty
// string.
const char* ZAWriteFailureText(int Errno) {
    switch (Errno) {
    case ENOSPC:
    case EDQUOT:
        return ZAWriteNoSpace;
    case EFBIG:
        return ZAWriteTooLarge;
    default:
        return "";
    }
}

// Takes two file names: the file already there first, then the one replacing it.
const char* const ZAPromptOverwrite = "Overwrite file \"%s\" with \"%s\"";
// Ends in a space, so text appended to it is kept apart.
const char* const ZAPromptPasswordCaption = "Password for ";
const char* const ZAPromptPassword = "Enter password: ";
const char* const ZAPromptFailure = "%s. File processing error, possibly disk is full";
// The %d in this message and in ZAPromptMiddleDisk is the disk number to insert.
const char* const ZAPromptBlankDisk = "Please insert a blank disk #%d";
const char* const ZAPromptFirstDisk = "Please insert the first disk";
const char* const ZAPromptLastDisk = "Please insert the last disk";
const char* const ZAPromptLastDiskNotFound =
    "File '%s' not found on inserted disk. Please insert last disk with required file";
const char* const ZAPromptMiddleDisk = "Please insert disk #%d";
// Takes two numbers: the free space needed first, then the space available.
const char* const ZAPromptDiskFull = "Disk is full. Required free space: %d bytes, but available only: %d bytes. "
                                     "Clean the disk or find another blank disk";

namespace bfs_msg {
// Each text names the stream class and method it comes from, then a colon and the step that
// failed. None takes arguments.
const char* const SeekEofFailed = "TbhsBufferedHandleStream.Create: seek EOF failed";
const char* const ReadSeekFailed = "TbhsBufferedHandleStream.bhsReadBuffer: seek failed";
const char* const ReadFailed = "TbhsBufferedHandleStream.bhsReadBuffer: read failed";
const char* const WriteSeekFailed = "TbhsBufferedHandleStream.bhsWriteBuffer: seek failed";
const char* const WriteFailed = "TbhsBufferedHandleStream.bhsWriteBuffer: write failed";
const char* const InvalidOrigin = "TbhsBufferedHandleStream.Seek: invalid origin";
const char* const InvalidPosition = "TbhsBufferedHandleStream.Seek: invalid new position";
const char* const TruncateSeekFailed = "BUFFSTRM.FileTruncate: seek failed";
const char* const TruncateFailed = "BUFFSTRM.FileTruncate: set end of file failed";
const char* const CannotCreate = "TbfsBufferedFileStream.Create: cannot create file";
const char* const CannotOpen = "TbfsBufferedFileStream.Create: cannot open file";
} // namespace bfs_msg

} // namespace vesk
