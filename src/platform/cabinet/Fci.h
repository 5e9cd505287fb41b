// The cabinet-creation interface: a context that takes files one at a time and writes
// them into a Microsoft cabinet (".cab") file when it is flushed. All file access, memory
// and temporary names go through the caller's callbacks, which receive the caller's
// context value; progress and cancellation go through the status callback.
//
// Folders are stored or MSZIP: 32 KiB blocks of raw deflate, each with its "CK"
// signature and the block before it as the preset dictionary, the way cabinet readers
// expect. LZX and Quantum have no encoder here: a file asking for them is refused.
//
// Compressed blocks go to one temporary file while files are added; flushing writes the
// cabinet's header, folder and file records and then copies the blocks behind them. A
// cabinet whose writing fails is closed and deleted, never left half written.
//
// The format bounds what one cabinet holds: 65,535 files and folders, 65,535 blocks of
// 32 KiB per folder (so at most 2,147,450,880 bytes of a folder, and of any one file),
// 4 GiB in all, and stored names of at most 255 bytes. A file beyond these is refused
// with FCIERR_CAB_FORMAT_LIMIT; nothing is cut short. Further cabinets of a set are not
// made: a size limit (cb) other than 0 makes FCICreate fail.
//
// Callbacks may throw; the exception leaves the call that made the callback, with
// every handle the context opened for that call closed. A context whose file was left
// half added refuses further files and the flush.
#pragma once

#include <cstdint>
#include <string>

namespace vesk {

// Why the last call failed.
enum FCIERROR : int {
    FCIERR_NONE = 0,
    FCIERR_OPEN_SRC = 1,
    FCIERR_READ_SRC = 2,
    FCIERR_ALLOC_FAIL = 3,
    FCIERR_TEMP_FILE = 4,
    FCIERR_BAD_COMPR_TYPE = 5,
    FCIERR_CAB_FILE = 6,
    FCIERR_USER_ABORT = 7,
    FCIERR_MCI_FAIL = 8,
    FCIERR_CAB_FORMAT_LIMIT = 9
};

// The error record: the failing operation, the system error code where one applies,
// and whether an error happened.
struct ERF {
    int erfOper = FCIERR_NONE;
    int erfType = 0;
    bool fError = false;
};

// The cabinet's parameters.
struct CCAB {
    std::uint32_t cb = 0; // size limit of a cabinet; only 0 (no limit) is supported
    // A folder is closed once its compressed bytes reach this many (0: only at the
    // format's limits and when the compression type changes).
    std::uint32_t cbFolderThresh = 0;
    std::uint32_t cbReserveCFHeader = 0; // reserved space is not supported: must be 0
    std::uint32_t cbReserveCFFolder = 0;
    std::uint32_t cbReserveCFData = 0;
    int iCab = 1; // 1-based number of the cabinet in its set
    int iDisk = 0;
    int fFailOnIncompressible = 0;
    std::uint16_t setID = 0;
    std::string szDisk;
    std::string szCab;     // file name of the cabinet
    std::string szCabPath; // its folder, ending with "/" (or empty)
};

// Compression codes of FCIAddFile: the type in the low four bits; LZX carries its window
// bits in bits 8 to 12, Quantum its level and memory.
using TCOMP = std::uint16_t;
inline constexpr TCOMP tcompMASK_TYPE = 0x000F;
inline constexpr TCOMP tcompTYPE_NONE = 0x0000;
inline constexpr TCOMP tcompTYPE_MSZIP = 0x0001;
inline constexpr TCOMP tcompTYPE_QUANTUM = 0x0002;
inline constexpr TCOMP tcompTYPE_LZX = 0x0003;

// Kinds of status report: a block of the current file done (cb1 its compressed size,
// cb2 the current file's bytes in it), a folder done (cb2 its size in the cabinet), a
// cabinet done (cb2 its size; the answer is taken as its size). An answer of -1 to the
// first two aborts the call.
inline constexpr unsigned statusFile = 0;
inline constexpr unsigned statusFolder = 1;
inline constexpr unsigned statusCabinet = 2;

// The attribute bit that marks a stored name as UTF-8.
inline constexpr std::uint16_t _A_NAME_IS_UTF = 0x80;

// Handles are the callbacks' own; -1 stands for failure.
using PFNFCIFILEPLACED = int (*)(CCAB* pccab, const char* pszFile, std::int64_t cbFile, bool fContinuation,
                                 void* pv);
using PFNFCIALLOC = void* (*)(std::uint32_t cb);
using PFNFCIFREE = void (*)(void* memory);
using PFNFCIOPEN = std::intptr_t (*)(const char* pszFile, int oflag, int pmode, int* err, void* pv);
using PFNFCIREAD = std::uint32_t (*)(std::intptr_t hf, void* memory, std::uint32_t cb, int* err, void* pv);
using PFNFCIWRITE = std::uint32_t (*)(std::intptr_t hf, const void* memory, std::uint32_t cb, int* err,
                                      void* pv);
using PFNFCICLOSE = int (*)(std::intptr_t hf, int* err, void* pv);
// seektype is SEEK_SET, SEEK_CUR or SEEK_END; the answer is the new position, -1 on failure.
using PFNFCISEEK = std::int64_t (*)(std::intptr_t hf, std::int64_t dist, int seektype, int* err, void* pv);
using PFNFCIDELETE = int (*)(const char* pszFile, int* err, void* pv);
// Puts the name of a file the context may create into TempName.
using PFNFCIGETTEMPFILE = bool (*)(std::string& TempName, void* pv);
using PFNFCIGETNEXTCABINET = bool (*)(CCAB* pccab, std::uint32_t cbPrevCab, void* pv);
using PFNFCISTATUS = long (*)(unsigned typeStatus, std::uint32_t cb1, std::uint32_t cb2, void* pv);
// Opens a source file for reading and gives its DOS date and time and its attributes.
using PFNFCIGETOPENINFO = std::intptr_t (*)(const char* pszName, std::uint16_t* pdate, std::uint16_t* ptime,
                                            std::uint16_t* pattribs, int* err, void* pv);

struct TFciContext;
using HFCI = TFciContext*;

// A new context, or null with the reason in *perf.
HFCI FCICreate(ERF* perf, PFNFCIFILEPLACED pfnfcifp, PFNFCIALLOC pfna, PFNFCIFREE pfnf, PFNFCIOPEN pfnopen,
               PFNFCIREAD pfnread, PFNFCIWRITE pfnwrite, PFNFCICLOSE pfnclose, PFNFCISEEK pfnseek,
               PFNFCIDELETE pfndelete, PFNFCIGETTEMPFILE pfnfcigtf, CCAB* pccab, void* pv);
// Adds the file pszSourceFile (as the open-info callback opens it) under pszFileName.
bool FCIAddFile(HFCI hfci, const char* pszSourceFile, const char* pszFileName, bool fExecute,
                PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis, PFNFCIGETOPENINFO pfnfcigoi,
                TCOMP typeCompress);
// Closes the open folder and writes the cabinet as szCabPath followed by szCab. Making
// further cabinets (fGetNextCab) is not supported.
bool FCIFlushFolder(HFCI hfci, PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis);
bool FCIFlushCabinet(HFCI hfci, bool fGetNextCab, PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis);
// Releases the context and deletes its temporary file.
bool FCIDestroy(HFCI hfci);

} // namespace vesk
