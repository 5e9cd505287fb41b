/*
 * Wraps the unrar library: LoadDLL binds its exports into a table, OpenArchive opens the archive
 * through RAROpenArchiveEx, ReadArchiveInfo reads the archive flags and comment, and
 * ProcessHeaders walks the entries with ReadHeaderEx, listing, testing or extracting each one.
 * OpenFile and Extract each open, process and close in that order; the handle, the header buffer
 * and the comment buffer are state these steps share. A callback registered after opening sends
 * the library's volume, progress and password requests to the instance's event handlers.
 * Extraction keeps entries inside the target folder, never overwrites a file the same run wrote,
 * and gives made folders their stored modes at the end.
 */
#include "RAR5.h"

#include "UnrarLib.h"
#include "ZANames.h"
#include "rtl/CodePage.h"
#include "rtl/SafePath.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

using namespace unrar;

namespace {

// One hook shared by every TRAR, held in a function-local static so it exists on first use; while
// it is empty, LoadDLL writes its warning to stderr instead.
TRARMessageBox& MessageBoxHook() {
    static TRARMessageBox box;
    return box;
}

// Joins the two 32-bit halves the library reports: High 1 and Low 5 give 4294967301.
std::int64_t RARMakeInt64(unsigned Low, unsigned High) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(High) << 32) | Low);
}

// Equal only when the lengths match and every byte pair matches after std::tolower.
bool SameTextAscii(const std::string& A, const std::string& B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A program file by its first bytes: a DOS or Windows program, or an ELF one.
bool LooksExecutable(const std::string& Path) {
    // A file that cannot be opened counts as no program.
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char head[4] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    // "MZ" needs two bytes read, the ELF mark all four.
    return (n >= 2 && head[0] == 'M' && head[1] == 'Z') || (n == 4 && std::memcmp(head,
                                                                                  "\x7F"
                                                                                  "ELF",
                                                                                  4) == 0);
}

} // namespace

void SetRARMessageBox(TRARMessageBox Box) {
    MessageBoxHook() = std::move(Box);
}

// Only an all-ASCII password goes to code page 437; one with any byte above 127 goes to 1252. The
// narrow password callback receives this byte form.
std::string RARPasswordToAnsi(const std::string& Password) {
    const bool ascii = std::all_of(Password.begin(), Password.end(),
                                   [](char c) { return static_cast<unsigned char>(c) <= 127; });
    return Utf8ToSingleByte(Password, ascii ? TSingleByteCodePage::cp437 : TSingleByteCodePage::cp1252);
}

TDateTime RARDosTimeToDateTime(std::uint32_t DosTime) {
    return DosDateTimeToDateTimeValue(DosTime);
}

// One pointer per library export, each typed from the library's own declaration, so a bound
// pointer carries the export's exact signature.
struct TRAR::TEntryPoints {
    decltype(&RAROpenArchive) OpenArchive = nullptr;
    decltype(&RAROpenArchiveEx) OpenArchiveEx = nullptr;
    decltype(&RARCloseArchive) CloseArchive = nullptr;
    decltype(&RARReadHeader) ReadHeader = nullptr;
    decltype(&RARReadHeaderEx) ReadHeaderEx = nullptr;
    decltype(&RARProcessFile) ProcessFile = nullptr;
    decltype(&RARProcessFileW) ProcessFileW = nullptr;
    decltype(&RARSetCallback) SetCallback = nullptr;
    decltype(&RARSetChangeVolProc) SetChangeVolProc = nullptr;
    decltype(&RARSetProcessDataProc) SetProcessDataProc = nullptr;
    decltype(&RARSetPassword) SetPassword = nullptr;
    decltype(&RARGetDllVersion) GetDllVersion = nullptr;
};

// The information, open-data and header buffers live as long as the object; the header is zeroed
// so that fields read before the first ReadHeaderEx are zero.
TRAR::TRAR(void* Owner)
    : FOwner(Owner), FArchiveInformation(std::make_unique<TRARArchiveInformation>()),
      FOpenData(std::make_unique<RAROpenArchiveDataEx>()), FHeader(std::make_unique<RARHeaderDataEx>()) {
    FArchiveInformation->Reset();
    std::memset(FHeader.get(), 0, sizeof(RARHeaderDataEx));
}

// A destructor must not throw, so a failing close is swallowed before the entry table is let go.
TRAR::~TRAR() {
    try {
        CloseArchive();
    } catch (...) {
    }
    UnloadDLL();
}

// All twelve exports must be found; when any is missing or null the table is dropped and FLoaded
// stays false. A library reporting a version below 4 still loads, but with a warning.
bool TRAR::LoadDLL() {
    try {
        FLoaded = false;
        const TUnrarModule* module = UnrarLoadModule(FDllName);
        if (module == nullptr) {
            return false;
        }
        auto entry = std::make_unique<TEntryPoints>();
        bool complete = true;
        // A missing export marks the table incomplete, but the remaining names are still looked
        // up.
        auto bind = [&](auto& Slot, const char* Name) {
            const auto it = module->find(Name);
            if (it == module->end() || it->second == nullptr) {
                complete = false;
                return;
            }
            Slot = reinterpret_cast<std::remove_reference_t<decltype(Slot)>>(it->second);
        };
        bind(entry->OpenArchive, "RAROpenArchive");
        bind(entry->OpenArchiveEx, "RAROpenArchiveEx");
        bind(entry->CloseArchive, "RARCloseArchive");
        bind(entry->ReadHeader, "RARReadHeader");
        bind(entry->ReadHeaderEx, "RARReadHeaderEx");
        bind(entry->ProcessFile, "RARProcessFile");
        bind(entry->ProcessFileW, "RARProcessFileW");
        bind(entry->SetCallback, "RARSetCallback");
        bind(entry->SetChangeVolProc, "RARSetChangeVolProc");
        bind(entry->SetProcessDataProc, "RARSetProcessDataProc");
        bind(entry->SetPassword, "RARSetPassword");
        bind(entry->GetDllVersion, "RARGetDllVersion");
        if (!complete) {
            return false;
        }
        FEntry = std::move(entry);
        FLoaded = true;
        // The version is asked only once the table is stored, through the bound pointer.
        if (FEntry->GetDllVersion() < 4) {
            const std::string text = SRarOutdatedText;
            if (MessageBoxHook()) {
                MessageBoxHook()(SRarOutdatedTitle, text);
            } else {
                std::cerr << SRarOutdatedTitle << ": " << text << '\n';
            }
        }
        return true;
    } catch (...) {
        FLoaded = false;
        FEntry.reset();
        return false;
    }
}

void TRAR::UnloadDLL() {
    FEntry.reset();
    FLoaded = false;
}

// Open means a handle is held and the archive's file still exists.
bool TRAR::IsArchiveOpen() const {
    return FHandle != nullptr && FileExists(FArchiveInformation->FileName);
}

bool TRAR::OpenArchive(bool ForExtract) {
    try {
        // A handle that failed to close blocks a new open rather than being lost.
        if (!CloseArchive()) {
            return false;
        }
        FProgress = TRARProgressInfo();
        // The 64 KiB comment buffer is allocated once and reused by later opens.
        if (FCommentBuffer.empty()) {
            FCommentBuffer.assign(0x10000, 0);
        }
        // The wide name must outlive the open call, since ArcNameW points into it; the pointer is
        // cleared right after, before name goes out of scope.
        const std::wstring name = Utf8ToWide(FArchiveInformation->FileName);
        *FOpenData = RAROpenArchiveDataEx();
        FOpenData->ArcNameW = name.c_str();
        // Extraction opens for extracting; otherwise listing, which also walks split files when
        // FReadMultiVolumeToEnd is set.
        FOpenData->OpenMode = ForExtract              ? RarOmExtract
                              : FReadMultiVolumeToEnd ? RarOmListIncSplit
                                                      : RarOmList;
        FOpenData->CmtBuf = FCommentBuffer.data();
        FOpenData->CmtBufSize = 0x10000;
        FOpenData->OpenResult = 0;
        FHandle = FEntry->OpenArchiveEx(FOpenData.get());
        FOpenData->ArcNameW = nullptr;
        // OnError hears every open result, 0 included.
        DoError(static_cast<int>(FOpenData->OpenResult), roOpenArchive);
        const bool ok = FOpenData->OpenResult == 0 && IsArchiveOpen();
        if (ok) {
            // The instance travels as user data, so the static RARCallback can hand each message
            // back to this object.
            FEntry->SetCallback(FHandle, &TRAR::RARCallback, reinterpret_cast<std::intptr_t>(this));
        }
        return ok;
    } catch (...) {
        return false;
    }
}

bool TRAR::CloseArchive() {
    try {
        if (FHandle == nullptr) {
            return true;
        }
        // The handle is cleared only when the library closes it, so a failed close can be retried
        // later.
        const int r = FEntry->CloseArchive(FHandle);
        if (r == 0) {
            FHandle = nullptr;
        }
        DoError(r, roCloseArchive);
        return r == 0 && FHandle == nullptr;
    } catch (...) {
        return false;
    }
}

bool TRAR::ReadArchiveInfo() {
    try {
        TRARArchiveInformation& a = *FArchiveInformation;
        const unsigned f = FOpenData->Flags;
        // These flags only ever turn fields on; OpenFile's Reset is what clears them between
        // archives.
        if (f & 0x04) {
            a.Locked = true;
        }
        if (f & 0x20) {
            a.Signed = true;
        }
        if (f & 0x40) {
            a.Recovery = true;
        }
        if (f & 0x08) {
            a.Solid = true;
        }
        if (f & 0x02) {
            a.ArchiveComment = true;
        }
        if (f & 0x80) {
            a.HeaderEncrypted = true;
        }
        a.SFX = LooksExecutable(a.FileName);
        switch (FOpenData->CmtState) {
        case 0:
            a.Comment.clear();
            a.ArchiveComment = false;
            return true;
        case 1: {
            // The comment is cut at the reported size, the buffer's size and its first NUL,
            // whichever comes first, and read as code page 1252.
            const std::size_t n = std::min<std::size_t>(FOpenData->CmtSize, FCommentBuffer.size());
            a.Comment =
                SingleByteToUtf8(std::string(FCommentBuffer.data(), strnlen(FCommentBuffer.data(), n)),
                                 TSingleByteCodePage::cp1252);
            a.ArchiveComment = true;
            return true;
        }
        // These comment states go to OnError and fail the call; any other unlisted state fails
        // without a report.
        case 11:
        case 12:
        case 14:
        case 20:
            DoError(static_cast<int>(FOpenData->CmtState), roOpenArchive);
            return false;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

bool TRAR::OpenFile(const std::string& FileName) {
    FAbort = false;
    if (!FLoaded) {
        LoadDLL();
    }
    if (!FLoaded) {
        DoError(RarErrorNotLoaded, roLoadDLL);
        return false;
    }
    // The size is taken before listing but stored only after the close, so it belongs to the
    // archive just listed.
    const std::int64_t size = FileExists(FileName) ? FileSizeOf(FileName) : 0;
    FArchiveInformation->ListingDone = false;
    FArchiveInformation->Reset();
    FArchiveInformation->FileName = FileName;
    // ListingDone stays false during this listing; the password and volume handlers tell listing
    // from extraction by it.
    if (OpenArchive(false) && ReadArchiveInfo()) {
        ProcessHeaders(0, nullptr, false, std::string());
    }
    FArchiveInformation->ListingDone = true;
    // The result says only whether the close succeeded; listing errors reach OnError alone.
    const bool result = CloseArchive();
    FArchiveFileSize = size;
    return result;
}

bool TRAR::Extract(const std::string& TargetFolder, bool RestorePaths,
                   const std::vector<std::string>* FileList) {
    FAbort = false;
    if (!FLoaded) {
        LoadDLL();
    }
    if (!FLoaded) {
        DoError(RarErrorNotLoaded, roLoadDLL);
        return false;
    }
    if (TargetFolder.empty()) {
        return false;
    }
    // A trailing delimiter lets entry paths be appended directly.
    const std::string target = IncludeTrailingPathDelimiter(TargetFolder);
    bool ok = OpenArchive(true) && ReadArchiveInfo() && ProcessHeaders(2, FileList, RestorePaths, target);
    FArchiveInformation->ListingDone = true;
    const bool closed = CloseArchive();
    return ok && closed;
}

// Mode 0 lists, 1 tests and 2 extracts. The loop continues while the last entry's result is 0, no
// header failed and no abort was asked; the two sets gather folder data for SetFolderModes after
// the loop.
bool TRAR::ProcessHeaders(int Mode, const std::vector<std::string>* FileList, bool RestorePaths,
                          const std::string& TargetFolder) {
    FInHeaderLoop = true;
    FHeaderResult = 0;
    bool ok = true;
    bool allOk = true;
    FTargetFolder = TargetFolder;
    // Every file this extraction wrote, by its inode: a later entry that lands on one of
    // them (a path that led out, or a name mapped onto it) fails and the file stays.
    std::set<std::pair<dev_t, ino_t>> wrote;
    // The folders this extraction made, and the permission bits their entries store
    // (made on Unix), given them once every file is in: a folder closed to its owner's
    // writing takes no more files. One that was there before is the user's and keeps
    // its bits.
    std::set<std::vector<std::string>> madeFolders;
    std::vector<std::pair<std::vector<std::string>, unsigned>> folderModes;
    try {
        FProgress.ArchiveBytesTotal = FArchiveInformation->UnCompressedSize;
        int p = 0;
        bool first = true;
        while (p == 0 && ok && !FAbort) {
            int r = FEntry->ReadHeaderEx(FHandle, FHeader.get());
            // The end of the archive is no error to those who read FHeaderResult.
            FHeaderResult = r == RarEndArchive ? 0 : r;
            if (first && r == 0) {
                FFirstFileName = WideToUtf8(FHeader->FileNameW);
                // DictSize is counted in KiB: 4096 gives 4194304 bytes.
                FArchiveInformation->DictionarySize = static_cast<std::int64_t>(FHeader->DictSize) * 1024;
                first = false;
            }
            if (r == RarEndArchive) {
                break;
            }
            if (r != 0) {
                ok = false;
            }
            DoError(r, roListFiles);
            // A header that failed to read is not an entry: only a failed volume change
            // reaches ListFile, which lists nothing for it.
            if (Mode == 0 && (r == 0 || r == RarEOpen)) {
                ListFile(r == RarEOpen);
            }
            if (r != 0) {
                break; // the header is not a new entry
            }
            const std::string stored = WideToUtf8(FHeader->FileNameW);
            FProgress.FileName = stored;
            FCopySource.clear();
            FProgress.FileBytesDone = 0;
            FProgress.FileBytesTotal = RARMakeInt64(FHeader->UnpSize, FHeader->UnpSizeHigh);
            // Entry names never leave the target folder: ".." and absolute parts go, and
            // where such an entry went is said.
            // A RAR 5 name separates its folders by "/" alone: a backslash in one made on
            // Unix is a character of the name, as there. (RAR 1.5-4 names come with "/".)
            const bool backslashSeparates = !(FHeader->UnpVer >= 50 && FHeader->HostOS == 3);
            bool leadsOut = false;
            // This call is made for the leadsOut flag alone.
            SafeEntryPathComponents(stored, backslashSeparates, &leadsOut);
            const std::string safe = SafeEntryPath(stored, backslashSeparates);
            leadsOut = leadsOut && RestorePaths; // no path is kept at all otherwise
            // Without RestorePaths only the entry's last name is kept, under the target folder.
            const std::string target = TargetFolder + (RestorePaths ? safe : ExtractFileName(safe));
            const TRAROperation op = Mode == 0 ? roListFiles : Mode == 1 ? roTest : roExtract;
            struct stat there {};
            // A clash is a regular file this run already wrote, found again at this entry's
            // target, and one the list selects.
            const bool clash = Mode == 2 && !safe.empty() && ::lstat(target.c_str(), &there) == 0 &&
                               S_ISREG(there.st_mode) && wrote.count({there.st_dev, there.st_ino}) != 0 &&
                               Selected(target, FileList);
            if (clash) {
                // Never replaced unseen, nor offered for replacing: the earlier file stays.
                FEntry->ProcessFileW(FHandle, RarSkip, nullptr, nullptr);
                p = RarErrorPathClash;
                FLastTarget = target;
                if (OnFileProcessed) {
                    OnFileProcessed(this, stored, op, p);
                }
            } else if (Mode == 2) {
                // An entry whose safe path or last name is empty, or that the list leaves out or
                // the user declines, is skipped without an OnFileProcessed call.
                if (!safe.empty() && !ExtractFileName(safe).empty() && CheckReplace(target, FileList)) {
                    // Folders below the target are made without following links; an
                    // entry whose folder is a link or not a folder fails.
                    const std::vector<std::string> parts = SafeEntryPathComponents(
                        RestorePaths ? safe : ExtractFileName(safe), backslashSeparates);
                    // All three bits set mark a folder entry; all its parts are then folders,
                    // while for a file the last part is its name.
                    const bool isDir = (FHeader->Flags & 0xE0) == 0xE0;
                    std::vector<std::string> folders(parts.begin(), parts.end() - (isDir ? 0 : 1));
                    // The target folder the user chose is made when it is missing, as
                    // the library makes the folders below it.
                    ForceDirectories(ExcludeTrailingPathDelimiter(TargetFolder));
                    TSafeFolder root(TargetFolder);
                    TSafeFolder sub;
                    std::string failed;
                    std::size_t made = 0;
                    bool placeOk = root.IsOpen() && root.OpenSubfolder(folders, true, sub, failed, &made);
                    // made counts the newly made folders at the deep end: for folders a, b, c with
                    // made 2, the prefixes a/b and a/b/c are recorded.
                    for (std::size_t k = folders.size() - std::min(made, folders.size()); k < folders.size();
                         ++k) {
                        madeFolders.emplace(folders.begin(),
                                            folders.begin() + static_cast<std::ptrdiff_t>(k + 1));
                    }
                    // Stored modes are kept only for folder entries made on Unix, limited to the
                    // permission bits.
                    if (placeOk && isDir && FHeader->HostOS == 3) {
                        folderModes.emplace_back(folders, FHeader->FileAttr & 0777u);
                    }
                    if (placeOk && !isDir) {
                        // The name must be missing or a regular file; a link or folder there fails
                        // the entry.
                        const TSafeFolder::TKind kind = sub.KindOf(parts.back());
                        placeOk = kind == TSafeFolder::TKind::None || kind == TSafeFolder::TKind::File;
                    }
                    if (placeOk) {
                        const std::wstring wtarget = Utf8ToWide(target);
                        p = FEntry->ProcessFileW(FHandle, RarExtract, nullptr, wtarget.c_str());
                        // For a failed create of redirect types 4 or 5, the redirect's own name is
                        // kept in FCopySource.
                        if (p == RarECreate && (FHeader->RedirType == 4 || FHeader->RedirType == 5)) {
                            FCopySource = WideToUtf8(FHeader->RedirNameW);
                        }
                        struct stat made {};
                        // Only files actually written join the set that later entries are checked
                        // against.
                        if (p == 0 && !isDir && ::lstat(target.c_str(), &made) == 0) {
                            wrote.insert({made.st_dev, made.st_ino});
                        }
                        // The success code is replaced so that OnFileProcessed and OnError learn
                        // the path was cut back.
                        if (p == 0 && leadsOut) {
                            // Written inside the target folder all the same.
                            p = RarErrorPathLeadsOut;
                            FLastTarget = ExcludeTrailingPathDelimiter(target);
                        }
                    } else {
                        FEntry->ProcessFileW(FHandle, RarSkip, nullptr, nullptr);
                        p = RarECreate;
                    }
                    if (OnFileProcessed) {
                        OnFileProcessed(this, stored, op, p);
                    }
                } else {
                    p = FEntry->ProcessFileW(FHandle, RarSkip, nullptr, nullptr);
                }
            } else {
                p = FEntry->ProcessFileW(FHandle, Mode, nullptr, nullptr);
                if (OnFileProcessed) {
                    OnFileProcessed(this, stored, op, p);
                }
            }
            // allOk remembers any failed entry even when FForceTestToEnd clears p to keep the loop
            // going, so the call still returns false.
            if (p != 0) {
                allOk = false;
            }
            DoError(p, roListFiles);
            if (FForceTestToEnd) {
                p = 0;
            }
            if (p != 0) {
                ok = false;
            }
        }
    } catch (...) {
        ok = false;
    }
    // Runs after an exception as well, so folders made so far still get their modes.
    SetFolderModes(TargetFolder, madeFolders, folderModes);
    FInHeaderLoop = false;
    FHeaderResult = 0;
    return ok && allOk;
}

// Only folders this run made get a mode; a folder that was already there keeps its bits.
void TRAR::SetFolderModes(const std::string& TargetFolder, const std::set<std::vector<std::string>>& Made,
                          std::vector<std::pair<std::vector<std::string>, unsigned>>& Modes) noexcept {
    if (Modes.empty()) {
        return;
    }
    try {
        // Deepest first, so that a folder is closed only after the folders inside it
        // were reached; a folder named twice keeps what it was given last.
        std::stable_sort(Modes.begin(), Modes.end(),
                         [](const auto& A, const auto& B) { return A.first.size() > B.first.size(); });
        const TSafeFolder root(TargetFolder);
        for (const auto& [parts, mode] : Modes) {
            if (root.IsOpen() && !parts.empty() && Made.count(parts) != 0) {
                root.SetSubfolderMode(parts, mode);
            }
        }
    } catch (...) {
        // Out of memory while sorting: the folders keep what they were made with.
    }
}

// A null list selects every entry. A line matches the stored name ignoring ASCII case, or the
// target path as a wildcard.
bool TRAR::Selected(const std::string& Target, const std::vector<std::string>* FileList) const {
    if (FileList == nullptr) {
        return true;
    }
    const std::string stored = WideToUtf8(FHeader->FileNameW);
    for (const std::string& line : *FileList) {
        if (SameTextAscii(line, stored) || WildcardMatch(Target, line, true)) {
            return true;
        }
    }
    return false;
}

bool TRAR::CheckReplace(const std::string& Target, const std::vector<std::string>* FileList) {
    if (!Selected(Target, FileList)) {
        return false;
    }
    struct stat st {};
    // lstat sees a link itself, not what it points to; no file or a folder there proceeds without
    // asking.
    if (::lstat(Target.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return true;
    }
    TRARReplaceData existing;
    existing.FileName = Target;
    existing.Size = static_cast<std::int64_t>(st.st_size);
    existing.Time = DosDateTimeToDateTimeValue(UnixToDosDateTime(st.st_mtime));
    TRARReplaceData incoming;
    incoming.FileName = Target;
    incoming.Size = RARMakeInt64(FHeader->UnpSize, FHeader->UnpSizeHigh);
    incoming.Time = RARDosTimeToDateTime(FHeader->FileTime);
    // Skip is the answer unless OnReplace changes it; cancel also aborts the whole run.
    TRARReplaceAction action = rrSkip;
    if (OnReplace) {
        OnReplace(this, existing, incoming, action);
    }
    if (action == rrCancel) {
        Abort();
        return false;
    }
    return action == rrOverwrite;
}

void TRAR::ListFile(bool VolumeOpenError) {
    if (VolumeOpenError) {
        return; // no entry came with the failed volume change
    }
    TRARArchiveInformation& a = *FArchiveInformation;
    const RARHeaderDataEx& h = *FHeader;
    std::int64_t packed = RARMakeInt64(h.PackSize, h.PackSizeHigh);
    // With FReadMultiVolumeToEnd a file split over volumes arrives in pieces: 0x02 without 0x01
    // starts one, both continue it, 0x01 alone ends it. Only the last piece is listed, with the
    // summed size: pieces 100, 100, 50 give one item of 250.
    if (FReadMultiVolumeToEnd) {
        const bool before = h.Flags & 0x01;
        const bool after = h.Flags & 0x02;
        if (after && !before) {
            FSplitPackedSize = packed;
            return;
        }
        if (after && before) {
            FSplitPackedSize += packed;
            return;
        }
        if (before) {
            FSplitPackedSize += packed;
            packed = FSplitPackedSize;
        }
    }
    // The highest version seen is kept: UnpVer 29 against 2.0 makes it 2.9.
    if (a.ArchiverMajorVersion * 10 + a.ArchiverMinorVersion < h.UnpVer) {
        a.ArchiverMajorVersion = h.UnpVer / 10;
        a.ArchiverMinorVersion = h.UnpVer % 10;
    }
    if (h.Flags & 0x04) {
        a.Encryption = true;
    }
    if (h.Flags & 0x10) {
        a.Solid = true;
    }
    static constexpr const char* Hosts[] = {"DOS", "IBM OS/2", "Windows", "Unix"};
    const std::string host = h.HostOS < 4 ? Hosts[h.HostOS] : "unknown";
    a.HostOS = host;
    // Folder entries, by flags or the 0x10 attribute, are not counted as files.
    if (!((h.Flags & 0x70) == 0x70 || h.FileAttr == 0x10)) {
        ++a.TotalFiles;
    }
    const std::int64_t unpacked = RARMakeInt64(h.UnpSize, h.UnpSizeHigh);
    a.CompressedSize += packed;
    a.UnCompressedSize += unpacked;
    if (h.Flags & 0x03) {
        a.MultiVolume = true;
    }
    if (h.CmtSize > 0) {
        a.FileComment = true;
    }
    TRARFileItem item;
    item.FileName = SingleByteToUtf8(h.FileName, TSingleByteCodePage::cp1252);
    item.FileNameW = WideToUtf8(h.FileNameW);
    item.CompressedSize = packed;
    item.UnCompressedSize = unpacked;
    item.HostOS = host;
    char crc[16];
    // Uppercase hex without leading zeros.
    std::snprintf(crc, sizeof crc, "%X", h.FileCRC);
    item.CRC32 = crc;
    item.Attributes = h.FileAttr;
    if (h.CmtSize > 0 && h.CmtBuf != nullptr) {
        item.Comment =
            std::string(h.CmtBuf, strnlen(h.CmtBuf, std::min<std::size_t>(h.CmtSize, h.CmtBufSize)));
    }
    item.Time = RARDosTimeToDateTime(h.FileTime);
    item.Method = h.Method;
    item.Version = h.UnpVer;
    item.Encrypted = (h.Flags & 0x04) != 0;
    if (OnListFile) {
        OnListFile(this, item);
    }
}

void TRAR::DoError(int Code, TRAROperation Operation) {
    if (OnError) {
        OnError(this, Code, Operation);
    }
}

// Exceptions must not cross into the library; any thrown becomes -1.
int TRAR::RARCallback(unsigned Msg, std::intptr_t UserData, std::intptr_t P1, std::intptr_t P2) {
    try {
        return reinterpret_cast<TRAR*>(UserData)->HandleCallback(Msg, P1, P2);
    } catch (...) {
        return -1;
    }
}

int TRAR::HandleCallback(unsigned Msg, std::intptr_t P1, std::intptr_t P2) {
    // After an abort every message is answered -1.
    if (FAbort) {
        return -1;
    }
    TRARArchiveInformation& a = *FArchiveInformation;
    switch (Msg) {
    case UcmChangeVolume:
    case UcmChangeVolumeW: {
        const bool wide = Msg == UcmChangeVolumeW;
        // A wide name passes through code page 1252 as well, so both forms reach the handlers as
        // the same UTF-8 text.
        std::string name =
            wide ? Utf8ToSingleByte(WideToUtf8(reinterpret_cast<wchar_t*>(P1)), TSingleByteCodePage::cp1252)
                 : std::string(reinterpret_cast<char*>(P1));
        name = SingleByteToUtf8(name, TSingleByteCodePage::cp1252);
        if (P2 == RarVolAsk) {
            if (OnVolumeNotFound) {
                OnVolumeNotFound(this, name);
            }
            bool cancel = false;
            // While OpenFile lists, a missing volume ends the listing unless FReadMultiVolumeToEnd
            // is set.
            if (!a.ListingDone && !FReadMultiVolumeToEnd) {
                return -1;
            }
            std::string newName = name;
            // Inside the header loop with FAutoNextVolumeOnList the run is aborted: the same name
            // is written back and -1 returned.
            if (FAutoNextVolumeOnList && FInHeaderLoop) {
                FAbort = true;
            } else if (OnNextVolumeRequired) {
                OnNextVolumeRequired(this, name, newName, cancel);
            }
            if (wide) {
                const std::wstring w = Utf8ToWide(newName);
                // The name is cut to RarVolumeNameChars - 1 characters to leave room for the
                // terminator.
                const std::size_t n = std::min<std::size_t>(w.size(), RarVolumeNameChars - 1);
                std::memcpy(reinterpret_cast<wchar_t*>(P1), w.data(), n * sizeof(wchar_t));
                reinterpret_cast<wchar_t*>(P1)[n] = 0;
            } else {
                const std::string s = Utf8ToSingleByte(newName, TSingleByteCodePage::cp1252);
                const std::size_t n = std::min<std::size_t>(s.size(), RarVolumeNameChars - 1);
                std::memcpy(reinterpret_cast<char*>(P1), s.data(), n);
                reinterpret_cast<char*>(P1)[n] = 0;
            }
            if (FAbort || cancel) {
                return -1;
            }
            // Success is 1 for a wide request and 0 for a narrow one.
            return wide ? 1 : 0;
        }
        if (P2 == RarVolNotify) {
            if (OnVolumeChanged) {
                OnVolumeChanged(this, name);
            }
            return wide ? 1 : 0;
        }
        return 1;
    }
    case UcmArchiveEndUnmarked:
        DoError(RarNoticeNoEndMarker, roListFiles);
        return 1;
    case UcmProcessData:
        // P2 is the count of bytes just processed, added to both the file and archive totals.
        FProgress.FileBytesDone += P2;
        FProgress.ArchiveBytesDone += P2;
        if (OnProgress) {
            OnProgress(this, FProgress.FileName, FProgress.ArchiveBytesTotal, FProgress.ArchiveBytesDone,
                       FProgress.FileBytesTotal, FProgress.FileBytesDone);
        }
        return FAbort ? -1 : 1;
    case UcmNeedPassword:
    case UcmNeedPasswordW: {
        std::string name;
        // A password asked for before listing ends means the headers are encrypted, so the
        // archive's own name is offered.
        if (!a.ListingDone) {
            a.HeaderEncrypted = true;
            name = a.FileName;
        } else {
            name = FProgress.FileName;
        }
        if (name.empty()) {
            name = FFirstFileName;
        }
        std::string password;
        bool cancel = false;
        if (OnPasswordRequired) {
            OnPasswordRequired(this, !a.ListingDone, name, password, cancel);
        }
        // P2 is the buffer's length in characters; one is kept for the terminator, and a P2 of
        // zero or less gets nothing written.
        if (P2 > 0) {
            const std::size_t room = static_cast<std::size_t>(P2) - 1;
            if (Msg == UcmNeedPassword) {
                const std::string bytes = RARPasswordToAnsi(password);
                const std::size_t n = std::min(bytes.size(), room);
                std::memcpy(reinterpret_cast<char*>(P1), bytes.data(), n);
                reinterpret_cast<char*>(P1)[n] = 0;
            } else {
                const std::wstring w = Utf8ToWide(password);
                const std::size_t n = std::min(w.size(), room);
                std::memcpy(reinterpret_cast<wchar_t*>(P1), w.data(), n * sizeof(wchar_t));
                reinterpret_cast<wchar_t*>(P1)[n] = 0;
            }
        }
        return FAbort || cancel ? -1 : 1;
    }
    default:
        return 1;
    }
}

} // namespace vesk
