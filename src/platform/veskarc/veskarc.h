/* veskarc: the outside archive library. Reads the archive kinds of TArcType that
 * neither the ZIP engine nor the 7-Zip view handles: RAR (also as SFX), CAB, GZIP,
 * TAR, LHA/LZH, JAR and ZIP SFX, UUE, through libarchive. Kinds libarchive does not
 * read (ARJ) are read by a fallback reader that the program can put in (the 7-Zip
 * library's bridge), and are refused as unsupported without one; ACE, ARC, BH, HA,
 * PAK, ZOO and MS-compress files are refused always.
 *
 * A C interface: texts are UTF-8 (the host's file names), times are TDateTime values
 * (days since 1899-12-30, local time). Every callback gets the Owner the caller gave.
 * Failures come back through OnError with a code of the program's message table;
 * extraction also answers whether every matching entry was extracted. A RAR archive
 * whose headers stop early (25176 cut short, 25238 a header damaged) names the last
 * entry they reach as the third text; code 25172 is a notice and no failure: the
 * extracted archive, RAR 1.5-4 from a maker that writes no end block, ends right after
 * its last entry (the third text), and entries after it could be missing unseen. A file
 * that could not be made because the entry whose bytes it takes (a hard link, a RAR
 * file copy) was not extracted names that entry as the third text. A text archive (UUE)
 * found damaged (25140, 25116) gives the number of the damaged line as the third text.
 * An entry continued from another volume fails with 25902, naming it (the file it
 * continues). A UUE file holding further encoded files after its first gives the first
 * and fails with 25910, their names (quoted, comma-separated) the third text. Entry names
 * (listed, begun, or in an error) have "\" turned into "/" wherever the archive's kind
 * takes it as a separator; a "\" left in a name (TAR, CPIO, ISO) is a character of it. A
 * name stored in no character set that can be told is given as its stored bytes. */
#ifndef VESKARC_H
#define VESKARC_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VESKARC_API __attribute__((visibility("default")))

/* The caller's stream: the library reads it and seeks in it but never keeps it. Seek
 * origins 0 beginning, 1 current, 2 end; both answer -1 on failure. */
typedef struct XarcStream {
    void* Data;
    int64_t (*Read)(void* Data, void* Buffer, int64_t Count);
    int64_t (*Seek)(void* Data, int64_t Offset, int Origin);
} XarcStream;

typedef void (*TXarcListFile)(void* Owner, int Index, const char* Name, int64_t PackedSize,
                              int64_t UnpackedSize, uint8_t Ratio, double Time, uint32_t CRC, bool Encrypted,
                              uint32_t Attributes, const char* Comment);
typedef void (*TXarcError)(void* Owner, const char* Text1, const char* Text2, const char* Text3, int Code);
/* Flag 0 asks for the next volume; Answer 1 goes on, 0 stops. */
typedef void (*TXarcNextVolume)(void* Owner, const char* Name, int Flag, int* Answer);
typedef void (*TXarcExtractBegin)(void* Owner, const char* Name, int64_t Size);
typedef void (*TXarcProgress)(void* Owner, uint8_t Unused, uint8_t Percent, bool* Cancel);
typedef void (*TXarcOverwrite)(void* Owner, const char* FileName, double DosDateTime, bool* Skip);
typedef void (*TXarcGetPassword)(void* Owner, const char* FileName, const char** Password, bool* Ok);

VESKARC_API int GetXarcArcType(XarcStream* Stream);
VESKARC_API void* OpenXarcArchive(void* Owner, XarcStream* Stream, const char* FileName,
                                  TXarcListFile OnListFile, TXarcError OnError, TXarcNextVolume OnNextVolume);
VESKARC_API void CloseXarcArchive(void* Handle);
VESKARC_API const char* GetXarcArcTypeName(void* Handle);
VESKARC_API int GetXarcFileCount(void* Handle);
VESKARC_API int64_t GetXarcFileSize(void* Handle);
VESKARC_API int64_t GetXarcUnpackedSize(void* Handle);
VESKARC_API int64_t GetXarcPackedSize(void* Handle);
VESKARC_API bool GetXarcEncrypted(void* Handle);
VESKARC_API bool XarcCanInstall(void* Handle);
VESKARC_API bool XarcExtractFile(void* Owner, const char* ArchiveName, int ArcType, const char* FileMask,
                                 const char* DestDir, bool Recurse, bool UsePaths, TXarcError OnError,
                                 TXarcExtractBegin OnExtractBegin, TXarcProgress OnProgress,
                                 TXarcOverwrite OnOverwrite, TXarcGetPassword OnGetPassword,
                                 TXarcNextVolume OnNextVolume);
VESKARC_API bool XarcExtractFileList(void* Owner, const char* ArchiveName, int ArcType, void* FileList,
                                     const char* DestDir, bool Recurse, bool UsePaths, TXarcError OnError,
                                     TXarcExtractBegin OnExtractBegin, TXarcProgress OnProgress,
                                     TXarcOverwrite OnOverwrite, TXarcGetPassword OnGetPassword,
                                     TXarcNextVolume OnNextVolume);
VESKARC_API void* CreateStringList(void);
VESKARC_API void AddToStringList(void* Handle, const char* Name);
VESKARC_API void FreeStringList(void* Handle);

/* The fallback reader for kinds libarchive does not read. Detect answers the TArcType
 * it reads the stream as (below 4: not one of its kinds); List calls OnListFile per
 * entry and OnError per failure, both with the Owner it was given, and answers false
 * when the archive cannot be read; Extract extracts the
 * entries whose stored names Match accepts, with the same callbacks and rules as
 * XarcExtractFile. A null table removes the fallback. */
typedef bool (*TXarcMatch)(void* MatchData, const char* StoredName, bool IsFolder);
typedef struct XarcFallback {
    int (*Detect)(XarcStream* Stream);
    bool (*List)(void* Owner, const char* FileName, int ArcType, TXarcListFile OnListFile,
                 TXarcError OnError);
    bool (*Extract)(void* Owner, const char* ArchiveName, int ArcType, TXarcMatch Match, void* MatchData,
                    const char* DestDir, bool UsePaths, TXarcError OnError, TXarcExtractBegin OnExtractBegin,
                    TXarcProgress OnProgress, TXarcOverwrite OnOverwrite, TXarcGetPassword OnGetPassword);
} XarcFallback;
VESKARC_API void XarcSetFallback(const XarcFallback* Fallback);

#ifdef __cplusplus
}
#endif

#endif
