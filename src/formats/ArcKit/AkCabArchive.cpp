/*
 * Implements the cabinet kind of archive on top of a cabinet writer whose callbacks do all file
 * work with POSIX calls and raise an exception for each failure, finding the archive through the
 * Pv they receive. LoadContents creates the writer context, AddItem hands each accepted file to
 * it, and FinishCabinet flushes and destroys it; the destructor finishes a context that is still
 * open. The writer's temporary files live in a private folder made and locked on the first
 * temporary name asked for, after folders left by killed builds are cleared. Status callbacks
 * become item progress, cabinet sizes and save reports.
 */
#include "AkCabArchive.h"

#include "qelFormatStrings.h"
#include "rtl/CodePage.h"
#include "rtl/FileInfo.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vesk {

// Each cabinet failure has its own message and code, 50 through 58.
EAkNoCabinetDll::EAkNoCabinetDll() : EAkCabException(std::string(SAkNoCabinetDll), 50) {}
EAbFCIFileOpenError::EAbFCIFileOpenError() : EAkCabException(std::string(SAbFCIFileOpenError), 51) {}
EAbFCIFileOpenError::EAbFCIFileOpenError(const std::string& FileName, const std::string& Reason)
    : EAkCabException(Format(SAbFCIFileOpenErrorOf, {FileName, Reason}), 51) {}
EAbFCIFileReadError::EAbFCIFileReadError() : EAkCabException(std::string(SAbFCIFileReadError), 52) {}
EAbFCIFileWriteError::EAbFCIFileWriteError() : EAkCabException(std::string(SAbFCIFileWriteError), 53) {}
EAbFCIFileCloseError::EAbFCIFileCloseError() : EAkCabException(std::string(SAbFCIFileCloseError), 54) {}
EAbFCIFileSeekError::EAbFCIFileSeekError() : EAkCabException(std::string(SAbFCIFileSeekError), 55) {}
EAbFCIFileDeleteError::EAbFCIFileDeleteError() : EAkCabException(std::string(SAbFCIFileDeleteError), 56) {}
EAbFCIAddFileError::EAbFCIAddFileError() : EAkCabException(std::string(SAbFCIAddFileError), 57) {}
EAbFCICreateError::EAbFCICreateError() : EAkCabException(std::string(SAbFCICreateError), 58) {}

TCOMP AkCabCompressionCode(TAkCabCompressionType Type) {
    switch (Type) {
    case TAkCabCompressionType::ctNone:
        return 0x0000;
    case TAkCabCompressionType::ctMSZIP:
        return 0x0001;
    case TAkCabCompressionType::ctLZX:
        return 0x1203; // window of 2^18 bytes
    }
    // A value outside the cases above gets MSZIP's code.
    return 0x0001;
}

void LoadCabinetLibrary() {}

namespace {

// Pv is the this that LoadContents passes to FCICreate, so every callback reaches the archive that
// is building.
TAkCabArchive& ArchiveOf(void* Pv) {
    return *static_cast<TAkCabArchive*>(Pv);
}

// --- The writer's callbacks -------------------------------------------------------------

int CabFilePlaced(CCAB*, const char*, std::int64_t, bool, void*) {
    return 0;
}

void* CabAlloc(std::uint32_t Size) {
    // A zero size gives null rather than whatever malloc(0) returns.
    return Size == 0 ? nullptr : std::malloc(Size);
}

void CabFree(void* Block) {
    std::free(Block);
}

// Opens for reading and writing, creating or truncating; the 0666 mode is narrowed by the umask. A
// failure throws instead of returning an error code, and the exception leaves through the writer
// call that made it, as AddItem and FinishCabinet expect.
std::intptr_t CabOpen(const char* FileName, int, int, int*, void*) {
    const int fd = ::open(FileName, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw EAbFCIFileOpenError();
    }
    return fd;
}

// Retries a read broken by a signal; the bytes read, 0 at end of file, are added to
// BytesReadTotal.
std::uint32_t CabRead(std::intptr_t Handle, void* Buffer, std::uint32_t Count, int*, void* Pv) {
    ssize_t n;
    do {
        n = ::read(static_cast<int>(Handle), Buffer, Count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        throw EAbFCIFileReadError();
    }
    ArchiveOf(Pv).BytesReadTotal += n;
    return static_cast<std::uint32_t>(n);
}

// A write may take fewer bytes than asked, so the loop goes on from where it stopped; a return of
// 0 counts as failure, so the loop cannot spin forever.
std::uint32_t CabWrite(std::intptr_t Handle, const void* Buffer, std::uint32_t Count, int*, void*) {
    const auto* p = static_cast<const std::uint8_t*>(Buffer);
    std::uint32_t left = Count;
    while (left > 0) {
        const ssize_t n = ::write(static_cast<int>(Handle), p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw EAbFCIFileWriteError();
        }
        p += n;
        left -= static_cast<std::uint32_t>(n);
    }
    return Count;
}

int CabClose(std::intptr_t Handle, int*, void*) {
    if (::close(static_cast<int>(Handle)) != 0) {
        throw EAbFCIFileCloseError();
    }
    return 0;
}

// Origin goes to lseek as given; the answer is the new offset from the start.
std::int64_t CabSeek(std::intptr_t Handle, std::int64_t Distance, int Origin, int*, void*) {
    const off_t at = ::lseek(static_cast<int>(Handle), static_cast<off_t>(Distance), Origin);
    if (at < 0) {
        throw EAbFCIFileSeekError();
    }
    return at;
}

int CabDelete(const char* FileName, int*, void*) {
    if (::unlink(FileName) != 0) {
        throw EAbFCIFileDeleteError();
    }
    return 0;
}

// Always reports success: when no folder could be made the name given fails to open, and CabOpen
// raises.
bool CabTempFile(std::string& TempName, void* Pv) {
    TempName = ArchiveOf(Pv).NextTempName();
    return true;
}

// Called by the writer for each source file: it opens it, checks it is a plain file, fills the
// stored date, time and attributes, and records size and stamp on the item being added.
std::intptr_t CabOpenInfo(const char* FileName, std::uint16_t* Date, std::uint16_t* Time,
                          std::uint16_t* Attribs, int*, void* Pv) {
    TAkCabArchive& a = ArchiveOf(Pv);
    // Without waiting: a FIFO found by the search would stall the build for a writer.
    // Only a plain file has data to store; anything else fails the build.
    // The file that failed is named, and why, so that the user can find and move it.
    const auto notAFile = [FileName](mode_t Mode) {
        std::string_view why = SAkSourceIsNoFile;
        if (S_ISFIFO(Mode)) {
            why = SAkSourceIsFifo;
        } else if (S_ISCHR(Mode) || S_ISBLK(Mode)) {
            why = SAkSourceIsDevice;
        } else if (S_ISSOCK(Mode)) {
            why = SAkSourceIsSocket;
        } else if (S_ISDIR(Mode)) {
            why = SAkSourceIsFolder;
        }
        return EAbFCIFileOpenError(FileName, std::string(why));
    };
    // O_NOCTTY keeps a terminal found by the search from becoming the process's controlling
    // terminal.
    const int fd = ::open(FileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A socket (or a device without its driver) cannot be opened at all: what it is
        // says more than the open's error.
        const int error = errno;
        struct stat kind {};
        if (::stat(FileName, &kind) == 0 && !S_ISREG(kind.st_mode)) {
            throw notAFile(kind.st_mode);
        }
        throw EAbFCIFileOpenError(FileName, SysErrorMessage(error));
    }
    struct stat kind {};
    // The opened descriptor is checked, not the name, so a file swapped after the open is judged
    // by what was actually opened.
    if (::fstat(fd, &kind) != 0) {
        const int error = errno;
        ::close(fd);
        throw EAbFCIFileOpenError(FileName, SysErrorMessage(error));
    }
    if (!S_ISREG(kind.st_mode)) {
        ::close(fd);
        throw notAFile(kind.st_mode);
    }
    TAkFileInfo info;
    AkQueryFileInfo(FileName, info);
    *Attribs = static_cast<std::uint16_t>(info.Attributes & 0xFFFF);
    // A zero time is stored as date 0 and time 0 rather than converted; otherwise the date is the
    // high 16 bits of the packed value and the time the low 16.
    const std::uint32_t dos = info.Time != 0 ? DateTimeToDosDateTime(info.Time) : 0;
    *Date = static_cast<std::uint16_t>(dos >> 16);
    *Time = static_cast<std::uint16_t>(dos & 0xFFFF);
    // Progress for this file counts from zero; ReportFileProgress adds to it.
    a.ItemBytes = 0;
    // AddItem sets the current item before FCIAddFile, so it is present while a file is added;
    // with none, only the date, time and attributes are filled.
    if (auto* item = static_cast<TAkCabItem*>(a.CurrentItem())) {
        item->SetSourceSize(info.Size);
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            // Kept on the item so that AddItem can pass it to FileClearArchiveAttr after the add.
            item->SourceStamp = ArchiveStampOf(st);
            item->HasSourceStamp = true;
        }
        // Only a name that is UTF-8 is said to be: readers turn the bytes of one that is
        // not into replacement characters, and two such names into one.
        if (std::any_of(item->RawName.begin(), item->RawName.end(),
                        [](char C) { return static_cast<unsigned char>(C) > 0x7F; }) &&
            IsValidUtf8(item->RawName)) {
            *Attribs |= _A_NAME_IS_UTF;
        }
    }
    return fd;
}

long CabStatus(unsigned Kind, std::uint32_t Count1, std::uint32_t Count2, void* Pv) {
    return ArchiveOf(Pv).ReportStatus(Kind, Count1, Count2);
}

// Number is one less than the writer's cabinet index: with iCab 2 it is 1. On abort false is
// returned and szCab keeps the current name.
bool CabNextCabinet(CCAB* Ccab, std::uint32_t, void* Pv) {
    std::string name = Ccab->szCab;
    if (!ArchiveOf(Pv).NameNextCabinet(Ccab->iCab - 1, name)) {
        return false;
    }
    Ccab->szCab = name;
    return true;
}

} // namespace

// --- The archive ----------------------------------------------------------------------

TAkCabArchive::TAkCabArchive(const std::string& FileName, std::uint16_t Mode) : TAkArchive(FileName, Mode) {
    // There are no drives, so the drive part is dropped; the folder and file name become the
    // writer's cabinet path and name.
    std::string drive;
    AkSplitPath(FileName, drive, FCabPath, FCabName);
}

TAkCabArchive::~TAkCabArchive() {
    // An exception must not leave a destructor, so a failed finish is swallowed; the temporary
    // folder is removed either way, and a second removal finds nothing left to do.
    try {
        if (FContext != nullptr) {
            FinishCabinet();
        }
    } catch (...) {
        // Nobody is left to tell; the writer has removed what it could not finish.
    }
    RemoveTempFolder();
}

std::unique_ptr<TAkArchiveItem> TAkCabArchive::NewItem(const std::string& Path) {
    auto item = std::make_unique<TAkCabItem>();
    item->DiskPath = DiskPathOf(Path);
    // The backslash test comes before the conversion: afterwards a host "\" cannot be told from a
    // separator. Host "docs/a\b.txt" becomes stored "docs\a\b.txt" with NameHoldsBackslash set.
    std::string stored = HostStoredName(Path);
    item->NameHoldsBackslash = stored.find('\\') != std::string::npos;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    item->SetStoredName(stored);
    return item;
}

void TAkCabArchive::LoadContents() {
    LoadCabinetLibrary();
    FCcab = CCAB{};
    // A threshold of zero or less gives 0, no spanning size; numbering starts at cabinet 1.
    FCcab.cb = SpanningThreshold() > 0 ? static_cast<std::uint32_t>(SpanningThreshold()) : 0;
    FCcab.cbFolderThresh = static_cast<std::uint32_t>(FolderThreshold);
    FCcab.iCab = 1;
    FCcab.iDisk = 0;
    FCcab.fFailOnIncompressible = 0;
    FCcab.setID = SetID;
    FCcab.szCab = FCabName;
    FCcab.szCabPath = FCabPath;
    FErf = ERF{};
    FContext = FCICreate(&FErf, CabFilePlaced, CabAlloc, CabFree, CabOpen, CabRead, CabWrite, CabClose,
                         CabSeek, CabDelete, CabTempFile, &FCcab, this);
    // With FContext still null, FinishCabinet skips the flush and only reports progress 0 before
    // the error is raised.
    if (FContext == nullptr && FErf.fError) {
        FinishCabinet();
        throw EAbFCICreateError();
    }
}

// An item leaving by an early return is freed with Item. A backslash report passes on when no
// handler takes it, since the item is kept.
void TAkCabArchive::AddItem(std::unique_ptr<TAkArchiveItem> Item) {
    if (IsDuplicate(Item.get())) {
        return;
    }
    bool confirm = true;
    ConfirmItem(Item.get(), ptAdd, confirm);
    if (!confirm) {
        return;
    }
    auto* item = static_cast<TAkCabItem*>(Item.get());
    if (item->NameHoldsBackslash) {
        // Readers will split the name there; the caller may say so.
        ReportItemFailure(item, ptAdd, ecArcKit, AkBackslashNameCode);
    }
    // Set before FCIAddFile so that CabOpenInfo and ReportFileProgress see this item.
    FCurrentItem = item;
    item->Action = 2;
    // RawName holds the name whose bytes the writer stores and CabOpenInfo checks for UTF-8.
    item->RawName = item->StoredName();
    bool added = false;
    try {
        LoadCabinetLibrary();
        added = FCIAddFile(FContext, item->DiskPath.c_str(), item->RawName.c_str(), false, CabNextCabinet,
                           CabStatus, CabOpenInfo, AkCabCompressionCode(CompressionType));
    } catch (...) {
        // The item is freed as Item unwinds, so the current item must not keep pointing at it.
        FCurrentItem = nullptr;
        throw;
    }
    if (!added) {
        FCurrentItem = nullptr;
        throw EAbFCIAddFileError();
    }
    const bool resetAttr = StoreOptions.Contains(soResetAttr);
    const std::string path = item->DiskPath;
    const TArchiveStamp stamp = item->SourceStamp;
    const bool hasStamp = item->HasSourceStamp;
    // From here the list owns the item; the current item keeps pointing at it until the next add.
    ItemList().Add(std::move(Item));
    // The archive attribute is cleared only when a stamp was taken at open and the file is still
    // there.
    if (resetAttr && hasStamp && FileExists(path)) {
        FileClearArchiveAttr(path, stamp);
    }
}

void TAkCabArchive::FinishCabinet() {
    if (FContext != nullptr) {
        // FContext is cleared first, so a flush that throws cannot lead the destructor to flush
        // again; both paths destroy the context and remove the temporary folder.
        HFCI context = std::exchange(FContext, nullptr);
        bool flushed = false;
        try {
            flushed = FCIFlushCabinet(context, false, CabNextCabinet, CabStatus);
        } catch (...) {
            FCIDestroy(context);
            RemoveTempFolder();
            throw;
        }
        FCIDestroy(context);
        RemoveTempFolder();
        // The writer removed what it could not write; the failure is not a success.
        if (!flushed) {
            throw EAbFCIFileWriteError();
        }
    }
    bool abort = false;
    // Reported also when no context was open; an abort asked for here is not acted on.
    ReportArchiveProgress(0, abort);
}

// A handler may rewrite Name and ask to stop; without one, AkNextVolumeName builds the name from
// Number.
bool TAkCabArchive::NameNextCabinet(std::int32_t Number, std::string& Name) {
    bool abort = false;
    if (OnRequestImage) {
        OnRequestImage(*this, Number, Name, abort);
    } else {
        AkNextVolumeName(Name, Number);
    }
    return !abort;
}

long TAkCabArchive::ReportStatus(unsigned Kind, std::uint32_t Count1, std::uint32_t Count2) {
    (void)Count1;
    // A file status returns 1 to stop the build; folder sizes add to CabinetSize; a cabinet status
    // reports a save, restarts CabinetSize at Count2 and returns Count2 unchanged.
    switch (Kind) {
    case statusFile:
        return ReportFileProgress(Count2) ? 1 : 0;
    case statusFolder:
        CabinetSize += static_cast<std::int32_t>(Count2);
        return 0;
    case statusCabinet:
        ReportSave();
        CabinetSize = static_cast<std::int32_t>(Count2);
        return static_cast<long>(Count2);
    default:
        return 0;
    }
}

bool TAkCabArchive::ReportFileProgress(std::uint32_t Count) {
    // ItemBytes accumulates over the calls for the current file and is reset in CabOpenInfo; the
    // total is the low 32 bits of the source size.
    ItemBytes += Count;
    bool abort = false;
    TAkArchiveItem* item = CurrentItem();
    const auto total = static_cast<std::int32_t>(item != nullptr ? item->SourceSize() & 0xFFFFFFFF : 0);
    const auto percent = static_cast<std::uint8_t>(AkPercent(static_cast<std::int32_t>(ItemBytes), total));
    if (OnArchiveItemProgress) {
        OnArchiveItemProgress(*this, item, percent, abort);
    }
    return abort;
}

namespace {

// Marks the folders NextTempName makes, so the cleanup touches only those.
constexpr const char* TempFolderPrefix = "vesk-cab-";

// Removes the temporary folder Name of Base when no build holds it: it was left by one
// that was killed. Only our own folders are looked at, and only their files removed.
void RemoveLeftTempFolder(int Base, const char* Name) {
    // O_NOFOLLOW keeps a symbolic link with the prefix from being followed. A running build holds
    // an exclusive lock on its folder, so the non-blocking lock fails and that folder is skipped,
    // as is one owned by another user.
    const int fd = ::openat(Base, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // used and fd stays open for unlinkat and the lock. The last removal fails if a subfolder
    // remains.
    if (DIR* d = ::fdopendir(::dup(fd))) {
        while (const dirent* e = ::readdir(d)) {
            ::unlinkat(fd, e->d_name, 0); // "." and ".." and folders stay
        }
        ::closedir(d);
    }
    ::unlinkat(Base, Name, AT_REMOVEDIR);
    ::close(fd); // the lock goes with it
}

void RemoveLeftTempFolders(const std::string& Base) {
    const int base = ::open(Base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) {
        return;
    }
    // Names are gathered first, so no folder is removed while the same listing is still being
    // read.
    std::vector<std::string> names;
    if (DIR* d = ::fdopendir(::dup(base))) {
        while (const dirent* e = ::readdir(d)) {
            if (std::strncmp(e->d_name, TempFolderPrefix, std::strlen(TempFolderPrefix)) == 0) {
                names.emplace_back(e->d_name);
            }
        }
        ::closedir(d);
    }
    for (const std::string& n : names) {
        RemoveLeftTempFolder(base, n.c_str());
    }
    ::close(base);
}

} // namespace

std::string TAkCabArchive::NextTempName() {
    // The folder is made on the first call only; each call numbers a new name.
    ++TempCounter;
    if (FTempFolder.empty()) {
        std::string base = TempDirectory;
        if (base.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        }
        RemoveLeftTempFolders(base);
        // The folder is locked as soon as it is made. Another build removing left folders
        // may have taken it between the two: then it is locked there, or gone, and
        // another is made.
        for (int attempt = 0; attempt < 8 && FTempFolder.empty(); ++attempt) {
            std::string tmpl = AkEnsureTrailingBackslash(base) + TempFolderPrefix + "XXXXXX";
            if (::mkdtemp(tmpl.data()) == nullptr) {
                break;
            }
            const int fd = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat st {};
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
                FTempFolder = tmpl;
                FTempFolderLock = fd;
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        if (FTempFolder.empty()) {
            // Opening the name fails and says so.
            return AkEnsureTrailingBackslash(base) + "vesk-cab-missing/VMS.TMP";
        }
    }
    char name[32];
    // Four hex digits of the counter's low 16 bits: the 26th name is VMS001A.TMP.
    std::snprintf(name, sizeof name, "VMS%04X.TMP", TempCounter & 0xFFFF);
    return FTempFolder + "/" + name;
}

void TAkCabArchive::RemoveTempFolder() {
    if (!FTempFolder.empty()) {
        ::rmdir(FTempFolder.c_str());
        FTempFolder.clear();
    }
    if (FTempFolderLock >= 0) {
        ::close(FTempFolderLock);
        FTempFolderLock = -1;
    }
}

} // namespace vesk
