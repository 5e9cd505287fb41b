// Every text the ZIP engine shows or puts into an error: the engine message list, the
// table from native error codes to messages, and the buffered-stream failures.
#pragma once

#include <cstdint>
#include <string>

namespace vesk {

// Number of native codes in the table (0 .. 76) and of messages (0 .. 52).
constexpr int ZANativeCodeCount = 77;
constexpr int ZAMessageCount = 53;

// Message number for a native code: -1 for the codes without a text (63 .. 70), 0
// for codes outside the table.
int ZAMessageNumberOf(int NativeCode);
// Message text by number; empty for numbers without a text.
const std::string& ZAMessageText(int MessageNumber);

// What ends every engine failure's text, before the engine's code of the failure.
extern const char* const ZAEngineCodeSuffix;

// Texts of the archiver component.
extern const char* const ZAEngineVersion;
extern const char* const ZASpanningModeOnOpenArchive;

// Signing failures. The table has no code for them: they are raised with
// ZASignFailedCode, one of the codes without a text of their own, and these texts.
constexpr int ZASignFailedCode = 63;
extern const char* const ZASignFailed;      // "%s" entry, "%s" certificate, "%s" the reason
extern const char* const ZASignStoreFailed; // "%s" the reason

// A write that the system refused for want of room or for the size of the file: the
// text that names the cause (raised with ZAWriteFailedCode), or empty for any other
// cause.
constexpr int ZAWriteFailedCode = 46;
extern const char* const ZAWriteNoSpace;
extern const char* const ZAWriteTooLarge;
const char* ZAWriteFailureText(int Errno);
// An update given up on such a write, the archive put back: "%s" the cause, "%s" the
// archive.
extern const char* const ZAUpdateWriteFailed;
// A change refused before it began, because the process's file-size limit would stop
// its writes or the putting back of the archive: "%s" the archive, "%d" its size and
// "%d" the limit, in bytes.
extern const char* const ZAUpdateOverFileSizeLimit;
// A failed change whose archive could not be put back either: "%s" why it failed, "%s"
// the archive, "%s" why it was not put back, "%s" the recovery file kept.
extern const char* const ZAUpdateNotPutBack;
// An entry of a split set whose temporary file, where it is packed whole first, had
// no room: "%s" that file, "%d" the file-size limit (the first only).
extern const char* const ZASetEntryTempOverLimit;
extern const char* const ZASetEntryTempNoSpace;
extern const char* const ZAChangeNotMade;       // why, when no other reason is known
extern const char* const ZAWriteFailureUnknown; // the same, for the write that put it back

// A file the system would not open or make, or an archive it would not open for
// writing, with the system's reason ("%s" the file, "%s" the reason): a source file to
// pack (code 33), a file or folder to extract (codes 19 and 20), an archive to change
// (code 32).
extern const char* const ZACannotOpenBecause;
extern const char* const ZACannotCreateBecause;
extern const char* const ZACannotMakeFolderBecause;
// An entry ("%s") not extracted because it and an earlier one ("%s") were given one
// file ("%s") when one of their paths, which led out of the destination, was written
// inside it (code 19).
extern const char* const ZALedOutNameTaken;
// The same where what was done to one of the names was leaving out ".." parts that
// stayed inside, cutting it at a NUL byte, or taking a "\" as a folder separator.
extern const char* const ZADotDotNameTaken;
extern const char* const ZANulCutNameTaken;
extern const char* const ZABackslashNameTaken;
// The same where two stored names differ but read as one name.
extern const char* const ZARecodedNameTaken;
// The same where the archive holds one stored name twice, or two names that name one
// place as they stand ("d/a.txt" and "d/./a.txt", "./d/a.txt" or "d//a.txt").
extern const char* const ZADuplicateNameTaken;
extern const char* const ZASamePlaceNameTaken;
// A file entry ("%s") whose name leaves nothing to name a file by below the target (code 19).
extern const char* const ZANameNamesNoFile;
// An entry ("%s") whose path led out of the destination, written (made) inside it at
// "%s": said once the run is through, as a failure of the entry (code 19).
extern const char* const ZALedOutWritten;
// The same for a path whose ".." parts stayed inside the destination and were left out.
extern const char* const ZADotDotWritten;
extern const char* const ZAReadOnlyBecause;

// An encrypted directory that cannot be found or written again (codes 72, 71 and 73).
extern const char* const ZAMaskedHeadersOnly;
extern const char* const ZARecipientCertMissing; // "%s" what is known of the recipient
extern const char* const ZADirectoryPasswordMissing;
extern const char* const ZADirectoryPasswordForUpdate;
extern const char* const ZANamesPasswordNeeded;
// Names to be encrypted under traditional or WinZip AES encryption, which have no form
// for a directory.
extern const char* const ZANamesNeedStrongCipher;
extern const char* const ZAEntriesPasswordNeeded;

// Sharing the archive with other programs and putting it back after an interrupted
// update; raised with the codes of the nearest failure and these texts.
extern const char* const ZAArchiveInUse;            // "%s" archive
extern const char* const ZAArchiveChangedSinceRead; // "%s" archive
extern const char* const ZAArchiveWaitStopped;      // "%s" archive
extern const char* const ZAArchiveChangedSinceListed; // "%s" archive
extern const char* const ZARecoveryMismatch;        // "%s" archive, "%s" recovery file
extern const char* const ZARecoveryWholeKeptAside;  // "%s" archive, "%s" where the recovery file was kept
extern const char* const ZARecoveryWholeLeft;       // "%s" archive, "%s" recovery file
extern const char* const ZARecoveryUnreadable;      // "%s" archive, "%s" recovery file, "%s" the reason
extern const char* const ZARecoveryFailed;          // "%s" archive, "%s" the reason, "%s" recovery file
extern const char* const ZANoRecoveryFile;
extern const char* const ZANoRecoveryFileNoFolder;
extern const char* const ZARecoveryUnfinishedRemoved; // "%s" archive, "%s" recovery file removed
extern const char* const ZARecoveryKeptAside; // "%s" archive, "%s" recovery file kept
// A new archive's copy into the file of its name that was stopped half way, found on
// the next open: "%s" the archive, "%s" the record of the copy (kept aside in the
// second, where the file is another now).
extern const char* const ZACopyIntoCut;
extern const char* const ZACopyIntoOtherFile;
// The same, told by the record the file itself carries: "%s" the archive, "%s" and "%s"
// the attribute's name, "%s" the archive again.
extern const char* const ZACopyIntoCutOnFile;
// Why a copy into a file did not begin: "%s" the system's reason.
extern const char* const ZACopyRecordNotKept;
extern const char* const ZARecoveryNotOwn;    // "%s" archive, "%s" recovery file, "%s" the reason
extern const char* const ZARecoveryIgnored;  // "%s" archive, "%s" file at the recovery file's place, "%s" why
extern const char* const ZANotOwnUnreadable; // "%s" the system's reason
extern const char* const ZARecoveryNameTaken;  // "%s" the recovery file's name
extern const char* const ZANewArchiveCopyCut;  // "%s" archive, "%s" the system's reason
extern const char* const ZANewArchiveNotCopied; // "%s" archive, "%s" the system's reason
extern const char* const ZANewArchiveNotNamed; // "%s" archive, "%s" the system's reason
extern const char* const ZANewSetVolumeOverLimit; // "%s" archive, "%d" volume size, "%d" the limit
extern const char* const ZANewSetDiskFull;      // "%s" volume, "%s" archive
extern const char* const ZANewSetNotNamed;     // "%s" archive, "%s" volume, "%s" the system's reason
extern const char* const ZANotOwnOtherUser;   // why: the file is another user's
extern const char* const ZANotOwnChangeable;  // why: others may change the file
extern const char* const ZANotOwnLinked;      // why: the file has other names
extern const char* const ZANotOwnNotAFile;    // why: a folder, pipe or device at the name
extern const char* const ZANotOwnFolder; // why: "%s" its folder lets others put files there          // "%s"
                                         // archive, "%s" recovery folder, "%s" the reason

// An archive whose directory was rebuilt from its local headers: the failure a test
// reports for it and for each entry it could not read, the question before such an
// archive is written anew, and the refusal when it is not confirmed.
extern const char* const ZADirectoryRebuilt;
extern const char* const ZAEntryCutShort;
extern const char* const ZARepairQuestion;   // "%s" archive, "%s" ZARepairUnreadable or nothing
extern const char* const ZARepairUnreadable; // "%s" the names
extern const char* const ZARepairDeclined;   // "%s" archive
// A directory read whole whose end records count another number of entries: what a
// list and a test of it report.
extern const char* const ZADirectoryCountWrong; // "%d" entries counted, "%d" entries held
// An update of an existing split or spanned set, refused before anything changed.
extern const char* const ZAMultiVolumeUnchanged; // "%s" archive
// A volume or numbered piece of a set given as the archive, refused at open before
// anything is read as its directory or written (native error 52).
extern const char* const ZAVolumeOfSetUnchanged; // "%s" file, "%s" the set's archive name
// A file of another format that holds a ZIP file as its last file, refused at open
// (native error 35).
extern const char* const ZANotZipArchive; // "%s" file, "%s" its format ("a tar archive")
// The records that end a set, with the archive comment, larger than a volume: "%d" the
// comment's bytes, "%d" the records', "%d" the volume size.
extern const char* const ZAEndRecordsOverVolume;
// A split asked for (SpanningMode smSplitting) on an archive that is already there,
// refused when it is opened: a set is only ever made new.
extern const char* const ZASplitOnlyNew; // "%s" archive

// A file extraction could not create, with the system's reason (raised with code 19).

// Things a search for files to add passed over, each reported as a failure to add.
extern const char* const ZANotAddedSpecial;
extern const char* const ZANotAddedDanglingLink;
extern const char* const ZANotAddedMissing; // "%s" the reason
extern const char* const ZANotAddedFolderLink;
extern const char* const ZANotAddedUnlistable; // "%s" the reason
extern const char* const ZANotAddedNameTaken;  // "%s" the entry's name, "%s" the file added first
// "%s" the entry's name, "%s" the file or folder added first at that place
extern const char* const ZANotAddedFileAndFolder;
// "%s" the entry's name, "%s" the entry of the archive at that place
extern const char* const ZANotAddedArchiveHolds;

// A rename refused before anything changed (raised with code 30 and these texts).
extern const char* const ZARenameNameTaken;  // "%s" old name, "%s" new name, "%s" the entry's name taken
extern const char* const ZARenameUnsafeName; // "%s" old name, "%s" new name
extern const char* const ZARenameFolderTaken; // "%s" old name, "%s" new name, "%s" the folder

// Comments and names that cannot be written as given, refused before anything changed.
extern const char* const ZACommentNotStorable;    // "%s" the entry's name
extern const char* const ZAArchiveCommentTooLong; // "%d" bytes given, "%d" bytes allowed
extern const char* const ZAArchiveCommentEndMark;
extern const char* const ZANameTooLong;           // "%s" the start of the name, "%d" bytes, "%d" allowed
extern const char* const ZACommentTooLong;        // "%s" the entry's name, "%d" bytes, "%d" allowed
// A rename refused for the comment the new name's encoding cannot hold ("%s" old name,
// "%s" new name), or holds in too many bytes (and "%d" bytes, "%d" allowed).
extern const char* const ZARenameCommentNotStorable;
extern const char* const ZARenameCommentTooLong;
// One entry of a commit that goes on left out for its comment ("%s" its name; "%d"
// bytes, "%d" allowed).
extern const char* const ZAEntryCommentNotStorable;
extern const char* const ZAEntryCommentTooLong;
// A volume of a split or spanned set that is not there ("%s" the volume's file).
extern const char* const ZAVolumeMissing;
// An encrypted directory opened without its password (code 44).
extern const char* const ZADirectoryPasswordNeeded;
// A file that changed while it was being added ("%s" the file): its size, or its
// content with the size kept.
extern const char* const ZASourceChanged;
extern const char* const ZASourceContentChanged;
// A file that read short of its size while neither its size nor its times moved ("%s").
extern const char* const ZASourceShortRead;
// A folder where extraction is to write a file ("%s" the file).
extern const char* const ZAFolderInTheWay;
// A compression method this program cannot write ("%d" the method).
extern const char* const ZAMethodNotWritable;

// Built-in prompts shown when the host assigns no event handler.
extern const char* const ZAPromptOverwrite;      // "%s" destination, "%s" source
extern const char* const ZAPromptPasswordCaption; // followed by the quoted file name
extern const char* const ZAPromptPassword;
extern const char* const ZAPromptFailure; // "%s" the error message
extern const char* const ZAPromptBlankDisk; // "%d" disk number
extern const char* const ZAPromptFirstDisk;
extern const char* const ZAPromptLastDisk;
extern const char* const ZAPromptLastDiskNotFound; // "%s" file name
extern const char* const ZAPromptMiddleDisk;       // "%d" disk number
extern const char* const ZAPromptDiskFull;         // "%d" required, "%d" available

namespace bfs_msg {
extern const char* const SeekEofFailed;
extern const char* const ReadSeekFailed;
extern const char* const ReadFailed;
extern const char* const WriteSeekFailed;
extern const char* const WriteFailed;
extern const char* const InvalidOrigin;
extern const char* const InvalidPosition;
extern const char* const TruncateSeekFailed;
extern const char* const TruncateFailed;
extern const char* const CannotCreate;
extern const char* const CannotOpen;
} // namespace bfs_msg

} // namespace vesk
