// Stand-in for the UnRAR library: the published call shape of its C interface (open an
// archive, read headers one by one, process or skip each entry, callbacks for volumes,
// passwords and progress), built on our RAR header reader for what an entry's header
// says and on libarchive for unpacking. libarchive cannot decrypt RAR data, so encrypted
// entries and archives with encrypted headers are reported with RarMissingPassword.
//
// The library is "loaded" from a table of modules known to the program by name; the
// built-in one is registered under UnrarDefaultLibraryName. Nothing is ever loaded
// from disk or through a search path. Tests register modules of their own.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vesk::unrar {

// Results.
inline constexpr int RarSuccess = 0;
inline constexpr int RarEndArchive = 10;
inline constexpr int RarNoMemory = 11;
inline constexpr int RarBadDataCode = 12;
inline constexpr int RarBadArchive = 13;
inline constexpr int RarUnknownFormatCode = 14;
inline constexpr int RarEOpen = 15;
inline constexpr int RarECreate = 16;
inline constexpr int RarEClose = 17;
inline constexpr int RarERead = 18;
inline constexpr int RarEWrite = 19;
inline constexpr int RarSmallBuf = 20;
inline constexpr int RarUnknown = 21;
inline constexpr int RarMissingPassword = 22;

// Open modes.
inline constexpr unsigned RarOmList = 0;
inline constexpr unsigned RarOmExtract = 1;
inline constexpr unsigned RarOmListIncSplit = 2;

// Operations of RARProcessFile.
inline constexpr int RarSkip = 0;
inline constexpr int RarTest = 1;
inline constexpr int RarExtract = 2;

// Callback messages and volume modes.
inline constexpr unsigned UcmChangeVolume = 0;
inline constexpr unsigned UcmProcessData = 1;
inline constexpr unsigned UcmNeedPassword = 2;
inline constexpr unsigned UcmChangeVolumeW = 3;
inline constexpr unsigned UcmNeedPasswordW = 4;
// Our library's own message, sent once when the header loop reaches the end of an
// archive whose last volume ends right after an entry without an end block, from a
// maker that writes none (RAR 1.5-4 allows it): the archive looks whole, but entries
// after its last one could be gone unseen. P1 is the volume's name (wide), P2 0; the
// answer is not used, so a callback that does not know the message loses nothing. (An
// archive whose maker writes the end block and that lacks it is damage: the header
// loop fails with RarBadDataCode after its last entry.)
inline constexpr unsigned UcmArchiveEndUnmarked = 0x100;
inline constexpr std::intptr_t RarVolAsk = 0;
inline constexpr std::intptr_t RarVolNotify = 1;
// Size of the name buffers handed to the volume callbacks, in characters.
inline constexpr unsigned RarVolumeNameChars = 2048;

using TUnrarCallback = int (*)(unsigned Msg, std::intptr_t UserData, std::intptr_t P1, std::intptr_t P2);

struct RAROpenArchiveDataEx {
    const char* ArcName = nullptr; // Windows-1252, used when ArcNameW is null
    const wchar_t* ArcNameW = nullptr;
    unsigned OpenMode = 0;
    unsigned OpenResult = 0;
    char* CmtBuf = nullptr;
    unsigned CmtBufSize = 0;
    unsigned CmtSize = 0;
    unsigned CmtState = 0; // 0 none, 1 read, 11/12/14/20 failures
    unsigned Flags = 0;    // the archive flags of the main header
    TUnrarCallback Callback = nullptr;
    std::intptr_t UserData = 0;
};

struct RARHeaderDataEx {
    char ArcName[1024];
    wchar_t ArcNameW[1024];
    char FileName[1024]; // Windows-1252
    wchar_t FileNameW[1024];
    unsigned Flags;
    unsigned PackSize;
    unsigned PackSizeHigh;
    unsigned UnpSize;
    unsigned UnpSizeHigh;
    unsigned HostOS;
    unsigned FileCRC;
    unsigned FileTime; // DOS date and time
    unsigned UnpVer;
    unsigned Method;
    unsigned FileAttr;
    char* CmtBuf;
    unsigned CmtBufSize;
    unsigned CmtSize;
    unsigned CmtState;
    unsigned DictSize; // the 5.x form: after the comment fields
    // A RAR 5 redirection: its kind (4 a hard link, 5 a file copy, else a symbolic
    // link's kind; 0 none) and the name it points to, as stored.
    unsigned RedirType;
    wchar_t RedirNameW[1024];
};

// The older call forms, present because a library has them; the component does not
// use them.
struct RAROpenArchiveData {
    const char* ArcName = nullptr;
    unsigned OpenMode = 0;
    unsigned OpenResult = 0;
    char* CmtBuf = nullptr;
    unsigned CmtBufSize = 0;
    unsigned CmtSize = 0;
    unsigned CmtState = 0;
};
struct RARHeaderData {
    char ArcName[260];
    char FileName[260];
    unsigned Flags;
    unsigned PackSize;
    unsigned UnpSize;
    unsigned HostOS;
    unsigned FileCRC;
    unsigned FileTime;
    unsigned UnpVer;
    unsigned Method;
    unsigned FileAttr;
    char* CmtBuf;
    unsigned CmtBufSize;
    unsigned CmtSize;
    unsigned CmtState;
};
using TChangeVolProc = int (*)(char* ArcName, int Mode);
using TProcessDataProc = int (*)(unsigned char* Addr, int Size);

// The entry points, as a module exports them.
void* RAROpenArchive(RAROpenArchiveData* Data);
void* RAROpenArchiveEx(RAROpenArchiveDataEx* Data);
int RARCloseArchive(void* Handle);
int RARReadHeader(void* Handle, RARHeaderData* Header);
int RARReadHeaderEx(void* Handle, RARHeaderDataEx* Header);
int RARProcessFile(void* Handle, int Operation, const char* DestPath, const char* DestName);
int RARProcessFileW(void* Handle, int Operation, const wchar_t* DestPath, const wchar_t* DestName);
void RARSetCallback(void* Handle, TUnrarCallback Callback, std::intptr_t UserData);
void RARSetChangeVolProc(void* Handle, TChangeVolProc Proc);
void RARSetProcessDataProc(void* Handle, TProcessDataProc Proc);
void RARSetPassword(void* Handle, const char* Password);
int RARGetDllVersion();

// A module: its exported names and their addresses.
using TUnrarModule = std::map<std::string, void*>;
inline constexpr const char* UnrarDefaultLibraryName = "vkunrar5.dll";
// The module registered under FileName's name part (after the last "/"), or null.
const TUnrarModule* UnrarLoadModule(const std::string& FileName);
// Registers Module under Name (an empty module removes the name).
void UnrarRegisterModule(const std::string& Name, const TUnrarModule& Module);
// The built-in module's table.
TUnrarModule UnrarBuiltInModule();

// Wide and 8-bit strings of the interface to and from UTF-8.
std::string WideToUtf8(const wchar_t* Text);
std::wstring Utf8ToWide(const std::string& Text);

} // namespace vesk::unrar
