// The saved tail of a commit: where it may lie (beside the archive's real name, or in
// the user's recovery folder under the archive's device and inode), how it is opened so
// that only one this user wrote is ever applied, and how the commit writes it, marks the
// archive with it and removes it. Split from the commit, which only calls it, so that
// the tail's places and checks can be read in one unit.
#include "BufFileStrm.h"
#include "ZAException.h"
#include "ZAMessages.h"
#include "ZASavedTail.h"
#include "ZipArchiverEx.h"
#include "rtl/SysUtils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

namespace vesk {

using namespace savedtail;

namespace {

// Only its owner may list or change it; others may look up a name they know: the way
// from another user's archive's device and inode to its recovery file, so that a user
// who reaches that archive by a link of their own is told of it, not shown a damaged
// archive. The tails themselves are the owner's alone.
constexpr mode_t RecoveryFolderMode = 0711;

// The archive's full path with its folder's links resolved: one archive, one name.
std::string FullArchivePath(const std::string& Archive) {
    const std::string full = ExpandFileName(Archive);
    const std::string folder = ExtractFilePath(full);
    char buf[PATH_MAX];
    if (!folder.empty() && ::realpath(folder.c_str(), buf) != nullptr) {
        return IncludeTrailingPathDelimiter(buf) + ExtractFileName(full);
    }
    return full;
}

// The folder a file lies in, as a path to open.
std::string FolderOf(const std::string& File) {
    const std::string folder = ExtractFilePath(File);
    if (folder.empty()) {
        return ".";
    }
    const std::string trimmed = ExcludeTrailingPathDelimiter(folder);
    return trimmed.empty() ? std::string("/") : trimmed;
}

// Why the folder open as Dir (named Folder in the message) is no place where only this
// user could have put a file: one another user owns, or one others may write to without
// the sticky bit that keeps them from replacing files they do not own. Empty when it is
// such a place.
std::string FolderOpenToOthers(int Dir, const std::string& Folder) {
    struct stat st {};
    if (::fstat(Dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Format(ZANotOwnFolder, {Folder});
    }
    const bool owner = st.st_uid == ::geteuid() || st.st_uid == 0;
    const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
    return owner && !shared ? std::string() : Format(ZANotOwnFolder, {Folder});
}

std::string FolderOpenToOthers(const std::string& File) {
    const std::string folder = FolderOf(File);
    const TFdCloser dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return dir.Fd < 0 ? Format(ZANotOwnFolder, {folder}) : FolderOpenToOthers(dir.Fd, folder);
}

} // namespace

namespace savedtail {

// The birth time where the file system keeps one: an inode number that a deleted
// archive gave up and a new file got does not make the new file the archive.
void BirthOf(int Handle, std::int64_t& Sec, std::uint32_t& Nsec) {
    struct statx sx {};
    Sec = 0;
    Nsec = 0;
    if (::statx(Handle, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
        Sec = sx.stx_btime.tv_sec;
        Nsec = sx.stx_btime.tv_nsec;
    }
}

std::uint32_t CrcOf(TStream& Stream, std::int64_t From, std::int64_t Count) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(Count));
    Stream.SetPosition(From);
    Stream.ReadBuffer(data.data(), Count);
    return static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(Count)));
}

// The per-user folder of saved tails whose archive's folder took no new file.
std::string RecoveryFolder() {
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        state = std::string(home) + "/.local/state";
    } else {
        return {};
    }
    return state + "/Vesk/recovery";
}

// The file's own full path, its links resolved: where its saved tail lies beside it.
std::string RealFilePath(const std::string& File) {
    char buf[PATH_MAX];
    if (::realpath(File.c_str(), buf) != nullptr) {
        return buf;
    }
    return FullArchivePath(File);
}

std::string RecoveryMarkOf(const std::string& File) {
    char buf[PATH_MAX];
    const ssize_t n = ::getxattr(File.c_str(), RecoveryMarkName, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Saved tails in the recovery folder are named after the archive's device and inode:
// "DEV-INODE.vesk-tail", or "DEV-INODE.N.vesk-tail" while one of an earlier file that
// had that inode is still kept there.
std::string IndexedTailStem(std::uint64_t Device, std::uint64_t Inode) {
    char stem[48];
    std::snprintf(stem, sizeof stem, "%llx-%llx", static_cast<unsigned long long>(Device),
                  static_cast<unsigned long long>(Inode));
    return stem;
}

std::vector<std::string> IndexedTailsIn(const std::string& Folder, std::uint64_t Device,
                                        std::uint64_t Inode) {
    std::vector<std::string> names;
    DIR* d = ::opendir(Folder.c_str());
    if (d == nullptr) {
        return names;
    }
    const std::string stem = IndexedTailStem(Device, Inode);
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n.size() >= stem.size() + TailSuffix.size() && n.substr(0, stem.size()) == stem &&
            n[stem.size()] == '.' && n.substr(n.size() - TailSuffix.size()) == TailSuffix) {
            names.push_back(Folder + "/" + std::string(n));
        }
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Opens the saved tail at Name, following links (each one this user's, lying where no
// one else could have put it). The tail is not one this user wrote when it is another
// user's file, one others may change or that has other names, or one lying where others
// could have put it: a tail is written into the archive, and one that another user
// could have made would let that user change this user's file.
TOpenedTail OpenOwnTail(const std::string& Name) {
    TOpenedTail r;
    std::string linkWhy;
    std::string path = Name;
    for (int hop = 0;; ++hop) {
        if (hop > 8) {
            r.Error = ELOOP;
            return r;
        }
        const std::string folder = FolderOf(path);
        // O_PATH: the folder need only be searchable, as for an open by its path.
        TFdCloser dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.Fd < 0) {
            r.Error = errno;
            return r;
        }
        const std::string base = ExtractFileName(path);
        struct stat ls {};
        if (::fstatat(dir.Fd, base.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode)) {
            if (linkWhy.empty()) {
                linkWhy = ls.st_uid != ::geteuid() ? std::string(ZANotOwnOtherUser)
                                                   : FolderOpenToOthers(dir.Fd, folder);
            }
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(dir.Fd, base.c_str(), target, sizeof target - 1);
            if (n <= 0) {
                r.Error = n < 0 ? errno : ENOENT;
                return r;
            }
            const std::string to(target, static_cast<std::size_t>(n));
            path = to.front() == '/' ? to : IncludeTrailingPathDelimiter(folder) + to;
            continue;
        }
        // A link put there since it was looked at is not followed blindly: it is looked
        // at again. Not blocking: a pipe at the name is no tail, and says so below.
        r.Fd = ::openat(dir.Fd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (r.Fd < 0) {
            if (errno == ELOOP) {
                continue;
            }
            r.Error = errno;
            return r;
        }
        if (path != Name) {
            r.Target = path;
        }
        struct stat st {};
        if (::fstat(r.Fd, &st) != 0 || st.st_uid != ::geteuid()) {
            r.Why = ZANotOwnOtherUser;
        } else if (!S_ISREG(st.st_mode)) {
            r.Why = ZANotOwnNotAFile;
        } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            r.Why = ZANotOwnChangeable;
        } else if (st.st_nlink != 1) {
            r.Why = ZANotOwnLinked;
        } else if (!linkWhy.empty()) {
            r.Why = linkWhy;
        } else {
            r.Why = FolderOpenToOthers(dir.Fd, folder);
        }
        return r;
    }
}

bool SyncFolderOf(const std::string& File) {
    const std::string folder = ExtractFilePath(ExpandFileName(File));
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = FileSync(fd);
    ::close(fd);
    return ok;
}

} // namespace savedtail

std::string TZABaseArchiverEx::TailFileNameOf(const std::string& Archive) {
    return Archive + ".vesk-tail";
}

std::string TZABaseArchiverEx::RecoveryTailFileNameOf(const std::string& Archive) {
    const std::string folder = RecoveryFolder();
    if (folder.empty()) {
        return {};
    }
    const std::string path = FullArchivePath(Archive);
    std::uint64_t hash = 14695981039346656037ULL; // FNV-1a
    for (const unsigned char c : path) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    char name[40];
    std::snprintf(name, sizeof name, "%016llx.vesk-tail", static_cast<unsigned long long>(hash));
    return folder + "/" + name;
}

namespace savedtail {

// A new recovery file only: one already at a name is another interruption's, and stays
// for its own recovery. Beside the archive only where no one else could put a file in
// its place: a recovery file from such a folder is never applied.
int CreateRecoveryFile(const std::string& File, const struct stat& St, std::string& Name,
                       std::string& Reason) {
    const auto create = [&](const std::string& Candidate) {
        const int fd = ::open(Candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0) {
            return fd;
        }
        // The saved bytes are the archive's: no one else may read them.
        ::fchmod(fd, S_IRUSR | S_IWUSR);
        Name = Candidate;
        return fd;
    };
    const std::string beside = RealFilePath(File) + std::string(TailSuffix);
    Reason = FolderOpenToOthers(beside);
    int error = -1;
    if (Reason.empty()) {
        const int fd = create(beside);
        if (fd >= 0) {
            return fd;
        }
        error = errno;
    }
    // A file already at that name (another interruption's, or another user's in a shared
    // folder) is never replaced: the recovery folder takes it.
    Reason = error == EEXIST ? Format(ZARecoveryNameTaken, {beside})
             : error > 0     ? SysErrorMessage(error)
                             : Reason;
    const std::string folder = RecoveryFolder();
    if (folder.empty()) {
        return -1;
    }
    try {
        ForceDirectories(folder);
        ::chmod(folder.c_str(), RecoveryFolderMode);
        const std::string stem = folder + "/" + IndexedTailStem(St.st_dev, St.st_ino);
        for (int n = 0; n < 100; ++n) {
            // Built by appending: GCC 12 sees a false overlap in "." + to_string.
            std::string candidate = stem;
            if (n > 0) {
                candidate += '.';
                candidate += std::to_string(n);
            }
            candidate += TailSuffix;
            const int fd = create(candidate);
            if (fd >= 0) {
                return fd;
            }
            if (errno != EEXIST) {
                Reason = SysErrorMessage(errno);
                return -1;
            }
        }
        Reason = SysErrorMessage(EEXIST);
    } catch (const Exception& e) {
        Reason = e.Message();
    }
    return -1;
}

std::string NoRecoveryFileText(const std::string& File, const std::string& Reason) {
    const std::string folder = RecoveryFolder();
    return folder.empty() ? Format(ZANoRecoveryFileNoFolder, {File, Reason})
                          : Format(ZANoRecoveryFile, {File, folder, Reason});
}

// The archive names its recovery file; a file system without extended attributes
// keeps a link to it in the recovery folder under the archive's device and inode, for a
// link or a new name. Without either it is still found beside the archive's real name.
void MarkRecoveryFile(int Archive, const std::string& Name, const struct stat& St, bool& Marked,
                      std::string& Pointer) {
    Marked = ::fsetxattr(Archive, RecoveryMarkName, Name.data(), Name.size(), 0) == 0;
    const std::string folder = RecoveryFolder();
    if (Marked || folder.empty() || ExtractFilePath(Name) == IncludeTrailingPathDelimiter(folder)) {
        return;
    }
    try {
        ForceDirectories(folder);
        ::chmod(folder.c_str(), RecoveryFolderMode);
        const std::string stem = folder + "/" + IndexedTailStem(St.st_dev, St.st_ino);
        for (int n = 0; n < 100; ++n) {
            std::string pointer = stem;
            if (n > 0) {
                pointer += '.';
                pointer += std::to_string(n);
            }
            pointer += TailSuffix;
            if (::symlink(Name.c_str(), pointer.c_str()) == 0) {
                Pointer = pointer;
                SyncFolderOf(pointer);
                break;
            }
            if (errno != EEXIST) {
                break;
            }
        }
    } catch (const Exception&) {
    }
}

bool KeepCopyRecordOn(int Fd, const TCopyRecord& Record) {
    // The file's own device and inode say which file it is: no path is kept.
    TCopyRecord r = Record;
    r.Path.clear();
    const TBytes bytes = r.Encode();
    return ::fsetxattr(Fd, CopyRecordName, bytes.data(), bytes.size(), 0) == 0 && FileSync(Fd);
}

bool CopyRecordOn(int Fd, TCopyRecord& Record) {
    std::uint8_t buf[CopyRecordSize + PATH_MAX];
    const ssize_t n = ::fgetxattr(Fd, CopyRecordName, buf, sizeof buf);
    if (n <= 0) {
        return false;
    }
    TMemoryStream m;
    m.WriteBuffer(buf, n);
    try {
        return Record.Decode(m);
    } catch (const Exception&) {
        return false;
    }
}

void DropCopyRecordsOf(const std::string& File, const struct stat& St) {
    std::vector<std::string> places = {RealFilePath(File) + std::string(TailSuffix), RecoveryMarkOf(File)};
    if (const std::string folder = RecoveryFolder(); !folder.empty()) {
        for (const std::string& name : IndexedTailsIn(folder, St.st_dev, St.st_ino)) {
            places.push_back(name);
        }
    }
    for (const std::string& place : places) {
        if (place.empty()) {
            continue;
        }
        const TOpenedTail opened = OpenOwnTail(place);
        if (opened.Fd < 0) {
            continue;
        }
        const TFdCloser close(opened.Fd);
        THandleStream record(opened.Fd);
        TCopyRecord c;
        bool isCopy = false;
        try {
            isCopy = opened.Why.empty() && c.Decode(record);
        } catch (const Exception&) {
        }
        // Only this user's own records of this very file.
        if (!isCopy || c.Device != St.st_dev || c.Inode != St.st_ino) {
            continue;
        }
        std::int64_t sec = 0;
        std::uint32_t nsec = 0;
        if (const TFdCloser file(::open(File.c_str(), O_RDONLY | O_CLOEXEC)); file.Fd >= 0) {
            BirthOf(file.Fd, sec, nsec);
        }
        if ((c.BirthSec != 0 || c.BirthNsec != 0) && (c.BirthSec != sec || c.BirthNsec != nsec)) {
            continue; // an earlier file's that had this inode
        }
        const std::string& removed = opened.Target.empty() ? place : opened.Target;
        DeleteFile(removed);
        SyncFolderOf(removed);
        if (!opened.Target.empty()) {
            ::unlink(place.c_str());
        }
    }
}

void DropRecoveryFile(int Archive, const std::string& Name, bool Marked, const std::string& Pointer) {
    DeleteFile(Name);
    if (Marked && Archive >= 0) {
        ::fremovexattr(Archive, RecoveryMarkName);
    }
    if (!Pointer.empty()) {
        ::unlink(Pointer.c_str());
    }
}

} // namespace savedtail

// The tail is saved with a trailer that says which file it belongs to, in which state,
// and is on disk before the archive is cut: after a crash the next open puts it back,
// and only into that file. It lies beside the archive's real name or, where that folder
// takes no new file, in the user's recovery folder under the archive's device and
// inode; the archive is marked with where it lies. Without a place for it the update
// does not start. A memory archive needs no protection and gets a temporary file.
void TZABaseArchiverEx::CopyTailToTemp(std::int64_t Cut, std::int64_t ArchiveSize) {
    std::unique_ptr<TbfsBufferedFileStream> tail;
    auto* archive = dynamic_cast<THandleStream*>(FArchiveStream.get());
    const bool journal = !FInMemory && archive != nullptr;
    struct stat st {};
    if (journal) {
        if (::fstat(archive->Handle(), &st) != 0) {
            throw EZAException(23, this, {FFileName});
        }
        std::string name, reason;
        const int fd = CreateRecoveryFile(FFileName, st, name, reason);
        if (fd >= 0) {
            ::close(fd);
            try {
                tail = std::make_unique<TbfsBufferedFileStream>(name, fmOpenReadWrite);
                FCommit.TailFileName = name;
            } catch (const Exception& e) {
                ::unlink(name.c_str());
                reason = e.Message();
            }
        }
        if (!tail) {
            throw EZAException::WithText(9, this, NoRecoveryFileText(FFileName, reason));
        }
    } else {
        FCommit.TailFileName = TempFileName();
        tail = std::make_unique<TbfsBufferedFileStream>(FCommit.TailFileName, fmCreate);
    }
    try {
        FArchiveStream->SetPosition(Cut);
        tail->CopyFrom(*FArchiveStream, ArchiveSize - Cut);
        FCommit.TailLength = ArchiveSize - Cut;
        if (journal) {
            tail->Flush();
            CommitStep("tail-copied");
            TTailTrailer t;
            t.Cut = Cut;
            t.Length = ArchiveSize - Cut;
            t.Device = st.st_dev;
            t.Inode = st.st_ino;
            BirthOf(archive->Handle(), t.BirthSec, t.BirthNsec);
            const std::int64_t window = std::min(Cut, CheckWindow);
            t.HeadCrc = CrcOf(*FArchiveStream, 0, window);
            t.EndCrc = CrcOf(*FArchiveStream, Cut - window, window);
            t.Path = RealFilePath(FFileName);
            const TBytes trailer = t.Encode();
            tail->WriteBuffer(trailer.data(), static_cast<std::int64_t>(trailer.size()));
        }
        tail->Flush();
        if (journal && (!FileSync(tail->Handle()) || !SyncFolderOf(FCommit.TailFileName))) {
            throw EZAException(23, this, {FCommit.TailFileName});
        }
    } catch (...) {
        // The copy goes: bytes it could not take need no word of their own.
        try {
            tail->Close();
        } catch (const Exception&) {
        }
        tail.reset();
        DeleteFile(FCommit.TailFileName);
        FCommit.TailFileName.clear();
        throw;
    }
    if (journal) {
        MarkRecoveryFile(archive->Handle(), FCommit.TailFileName, st, FCommit.Marked, FCommit.PointerName);
    }
    FCommit.TailFile = std::move(tail);
}

void TZABaseArchiverEx::DeleteTailFile() {
    FCommit.TailFile.reset();
    auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get());
    DropRecoveryFile(f != nullptr ? f->Handle() : -1, FCommit.TailFileName, FCommit.Marked,
                     FCommit.PointerName);
    FCommit.TailFileName.clear();
    FCommit.Marked = false;
    FCommit.PointerName.clear();
}
} // namespace vesk
