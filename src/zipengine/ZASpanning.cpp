// Volumes of split and spanned archives, the writer that carries data across them,
// and the open path that decides which kind of archive an existing file is.
//
// The volume files' names and the room left for them are in ZAVolumeFiles.cpp.
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "ZASavedTail.h"
#include "ZAVolumeFiles.h"
#include "ZipArchiverEx.h"
#include "rtl/SafePath.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"
#include "rtl/ZipKind.h"

#include "ZAMessages.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vesk {

using namespace volumefiles;

namespace {

bool DigitsOnly(const std::string& S) {
    return !S.empty() &&
           std::all_of(S.begin(), S.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

} // namespace

namespace {

// The stream of a new archive opened by its descriptor, closed with it.
class TNewArchiveStream : public THandleStream {
public:
    explicit TNewArchiveStream(int Fd) : THandleStream(Fd) {}
    ~TNewArchiveStream() override {
        if (FHandle >= 0) {
            ::close(FHandle);
        }
    }
};

// Gives the file Fd every extended attribute of the file Path that this user can read
// (its access lists among them). False when one cannot be read or set: the file is then
// written in place, where it keeps them, rather than replaced without them.
bool CopyExtendedAttributes(const std::string& Path, int Fd) {
    ssize_t size = ::llistxattr(Path.c_str(), nullptr, 0);
    if (size < 0) {
        // A file system without them has none to lose.
        return errno == ENOTSUP;
    }
    std::string names(static_cast<std::size_t>(size), '\0');
    size = ::llistxattr(Path.c_str(), names.data(), names.size());
    if (size < 0) {
        return false;
    }
    names.resize(static_cast<std::size_t>(size));
    std::string value;
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        // The records of a change of the file it replaces say nothing of the new one.
        if (name.empty() || name == savedtail::CopyRecordName || name == savedtail::RecoveryMarkName) {
            continue;
        }
        ssize_t length = ::lgetxattr(Path.c_str(), name.c_str(), nullptr, 0);
        if (length < 0) {
            return false;
        }
        value.assign(static_cast<std::size_t>(length), '\0');
        length = ::lgetxattr(Path.c_str(), name.c_str(), value.data(), value.size());
        if (length < 0 ||
            ::fsetxattr(Fd, name.c_str(), value.data(), static_cast<std::size_t>(length), 0) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

void TZABaseArchiverEx::OpenVolumeFile(const std::string& Name) {
    FArchiveStream.reset();
    DiscardNewArchive();
    struct stat st {};
    if (FFileMode == fmArchiveCreate && FSpanningMode == smNone && !FInMemory && Name == FFileName &&
        ::lstat(Name.c_str(), &st) != 0 && errno == ENOENT) {
        OpenNewArchiveUnnamed();
    } else if (FFileMode == fmArchiveCreate && FSpanningMode == smNone && !FInMemory && Name == FFileName &&
               OpenNewArchiveReplacing()) {
        // Written beside the file it replaces.
    } else if (FFileMode == fmArchiveCreate && FSpanningMode == smNone && !FInMemory && Name == FFileName &&
               OpenNewArchiveCopyingInto()) {
        // Written apart, then into the file it replaces.
    } else if (FFileMode == fmArchiveCreate && FSpanningMode == smSplitting && !FInMemory) {
        OpenVolumeBehind(Name);
    } else {
        FArchiveStream = std::make_unique<TFileStream>(Name, FFileMode);
        FCurrentVolumeFileName = Name;
    }
    if (FDirManager) {
        FDirManager->SetStream(FArchiveStream.get());
    }
}

void TZABaseArchiverEx::OpenNewArchiveUnnamed(const std::string& Path) {
    const std::string full = ExpandFileName(Path.empty() ? FFileName : Path);
    const std::string folder = ExtractFilePath(full);
    const std::string base = ExtractFileName(full);
    const auto refuse = [&](int Error) {
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {FFileName, SysErrorMessage(Error)}));
    };
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        refuse(errno);
    }
    int fd = -1;
    std::string temp;
    // Given its name through its entry in /proc, which needs no privilege.
    if (::access("/proc/self/fd", X_OK) == 0) {
        fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            const int error = errno;
            ::close(dir);
            refuse(error);
        }
    }
    if (fd < 0) {
        fd = CreateHiddenBeside(dir, base, temp);
        if (fd < 0) {
            const int error = errno;
            ::close(dir);
            refuse(error);
        }
    }
    FArchiveStream = std::make_unique<TNewArchiveStream>(fd);
    FNewArchiveUnnamed = true;
    FNewArchiveFolder = dir;
    FNewArchiveTemp = temp;
    // A temporary name is the file being written: an add from its folder passes it over.
    FCurrentVolumeFileName = temp.empty() ? FFileName : folder + temp;
}

bool TZABaseArchiverEx::OpenNewArchiveReplacing() {
    // A link at the name is followed to the file it names, which the new archive
    // replaces once whole; the link stays a link.
    std::string full = FollowLinks(FFileName);
    const std::string folder = ExtractFilePath(full);
    const std::string base = ExtractFileName(full);
    struct stat old {};
    if (::lstat(full.c_str(), &old) != 0 && errno == ENOENT && full != ExpandFileName(FFileName)) {
        // A link to a file not there yet: that file is made once the archive is whole,
        // and the link stays a link.
        OpenNewArchiveUnnamed(full);
        FNewArchiveBase = base;
        return true;
    }
    if (::lstat(full.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || old.st_nlink != 1) {
        return false;
    }
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return false;
    }
    std::string temp;
    const int fd = CreateHiddenBeside(dir, base, temp);
    struct stat made {};
    if (fd < 0 || ::fstat(fd, &made) != 0 ||
        ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
         ::fchown(fd, old.st_uid, old.st_gid) != 0) ||
        ::fchmod(fd, old.st_mode & 07777) != 0 || !CopyExtendedAttributes(full, fd)) {
        if (fd >= 0) {
            ::close(fd);
            ::unlinkat(dir, temp.c_str(), 0);
        }
        ::close(dir);
        return false;
    }
    FArchiveStream = std::make_unique<TNewArchiveStream>(fd);
    FNewArchiveUnnamed = true;
    FNewArchiveReplaces = true;
    FNewArchiveFolder = dir;
    FNewArchiveTemp = temp;
    FNewArchiveBase = base;
    FCurrentVolumeFileName = folder + temp;
    return true;
}

bool TZABaseArchiverEx::OpenNewArchiveCopyingInto() {
    // The file the name leads to, through any links.
    char* real = ::realpath(ExpandFileName(FFileName).c_str(), nullptr);
    if (real == nullptr) {
        return false;
    }
    const std::string target = real;
    std::free(real);
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || ::access(target.c_str(), W_OK) != 0) {
        return false;
    }
    // Unnamed, beside it where its folder allows, else in the temporary folder, else the
    // system's (a temporary folder that is gone or not writable must not lead to the file
    // being emptied at the start): it vanishes by itself when the create fails, is
    // stopped or the process is killed.
    const std::vector<std::string> folders = {ExtractFilePath(target), TempFolder(), std::string("/tmp")};
    const auto take = [&](int Fd) {
        FArchiveStream = std::make_unique<TNewArchiveStream>(Fd);
        FNewArchiveUnnamed = true;
        FNewArchiveCopyInto = target;
        FCurrentVolumeFileName = FFileName;
        return true;
    };
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return take(fd);
        }
    }
    // File systems that make no file without a name: one whose name goes at once, for
    // the file must never be written in place before the archive is whole.
    for (const std::string& folder : folders) {
        const TSafeFolder dir(folder.empty() ? std::string(".") : folder);
        std::string temp;
        const int fd = dir.IsOpen() ? dir.CreateTemp(ExtractFileName(target), temp, 0600) : -1;
        if (fd >= 0) {
            dir.Discard(temp);
            return take(fd);
        }
    }
    return false;
}

TZABaseArchiverEx::TInPlaceCopy TZABaseArchiverEx::CopyIntoFileInPlace(TStream& From, std::int64_t Size,
                                                                       const std::string& Target) {
    TInPlaceCopy r;
    const int to = ::open(Target.c_str(), O_RDWR | O_CLOEXEC);
    if (to < 0) {
        r.Error = errno;
        return r;
    }
    TFileLockGuard lock;
    savedtail::TFdCloser closeOnFailure(to);
    struct stat st {};
    std::string record;
    bool marked = false;
    std::string pointer;
    bool onFile = false;
    const auto fail = [&](int Error) {
        // The record stays where the file's bytes began to change: it says so on the
        // next open.
        if (!r.Touched) {
            if (!record.empty()) {
                savedtail::DropRecoveryFile(to, record, marked, pointer);
            }
            if (onFile) {
                ::fremovexattr(to, savedtail::CopyRecordName);
            }
        }
        lock.Release();
        r.Error = Error;
        return r;
    };
    // As an update of the file takes it: no other Vesk process reads the file or commits
    // a change of it while its bytes are replaced, and a commit under way is waited for,
    // so that the file is that commit's result or this archive, never the two mixed.
    if (FileLockWait(to, TFileLockKind::Exclusive, Target)) {
        lock.Adopt(to);
    } else if (errno == ECANCELED || errno == EDEADLK) {
        return fail(errno);
    }
    // What could stop the copy half way is found before the file's first byte changes:
    // a file-size limit and the room it needs.
    if (Size > FileSizeLimit()) {
        return fail(EFBIG);
    }
    if (Size > 0 && ::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, Size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        return fail(errno);
    }
    if (::fstat(to, &st) != 0) {
        return fail(errno);
    }
    savedtail::TCopyRecord begun;
    try {
        // Records of an earlier copy into this file that was cut say nothing of the file
        // once this one is in.
        savedtail::DropCopyRecordsOf(Target, st);
        savedtail::TCopyRecord c;
        c.Device = st.st_dev;
        c.Inode = st.st_ino;
        savedtail::BirthOf(to, c.BirthSec, c.BirthNsec);
        THandleStream old(to);
        c.OldSize = st.st_size;
        const std::int64_t oldWindow = std::min<std::int64_t>(st.st_size, savedtail::CheckWindow);
        c.OldHeadCrc = savedtail::CrcOf(old, 0, oldWindow);
        c.OldEndCrc = savedtail::CrcOf(old, st.st_size - oldWindow, oldWindow);
        c.NewSize = Size;
        const std::int64_t newWindow = std::min(Size, savedtail::CheckWindow);
        c.NewHeadCrc = savedtail::CrcOf(From, 0, newWindow);
        c.NewEndCrc = savedtail::CrcOf(From, Size - newWindow, newWindow);
        c.Path = savedtail::RealFilePath(Target);
        // The file carries the record itself, for every reader of it, or the copy does
        // not begin: a record only in this user's folders (or none, with no recovery
        // folder) would leave any other reader with a file that may still read as the
        // old archive over bytes no longer its own.
        if (!savedtail::KeepCopyRecordOn(to, c)) {
            const int error = errno;
            ::fremovexattr(to, savedtail::CopyRecordName);
            r.Reason = Format(ZACopyRecordNotKept, {SysErrorMessage(error)});
            return fail(error);
        }
        onFile = true;
        begun = c;
        // It lies where a saved tail would as well, for this user's own open to name.
        std::string reason;
        const int fd = savedtail::CreateRecoveryFile(Target, st, record, reason);
        if (fd >= 0) {
            const savedtail::TFdCloser closeRecord(fd);
            const TBytes bytes = c.Encode();
            if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
                !FileSync(fd) || !savedtail::SyncFolderOf(record)) {
                const int error = errno;
                savedtail::DropRecoveryFile(to, record, false, {});
                record.clear();
                return fail(error);
            }
            savedtail::MarkRecoveryFile(to, record, st, marked, pointer);
        } else {
            record.clear();
        }
    } catch (const Exception& e) {
        r.Reason = e.Message();
        return fail(0);
    }
    CommitStep("copy-recorded");
    std::vector<char> buffer(1 << 20);
    for (std::int64_t at = 0; at < Size;) {
        std::int64_t n = 0;
        try {
            From.SetPosition(at);
            n = From.Read(buffer.data(),
                          std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), Size - at));
        } catch (const Exception&) {
            n = -1;
        }
        if (n <= 0) {
            return fail(EIO);
        }
        for (std::int64_t done = 0; done < n;) {
            if (!r.Touched) {
                // A new archive may begin and end as the old one did, over a middle no
                // longer the old one's: once a byte may change, the record the file
                // carries lets it pass for whole only as the new archive.
                begun.OldSize = -1;
                if (!savedtail::KeepCopyRecordOn(to, begun)) {
                    const int error = errno;
                    r.Reason = Format(ZACopyRecordNotKept, {SysErrorMessage(error)});
                    return fail(error);
                }
            }
            r.Touched = true;
            const ssize_t w =
                ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(n - done), at + done);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return fail(w < 0 ? errno : EIO);
            }
            done += w;
        }
        at += n;
        CommitStep("copy-block");
    }
    if (::ftruncate(to, Size) != 0 || ::fsync(to) != 0) {
        return fail(errno);
    }
    // Whole and on disk: the record has done its work.
    if (!record.empty()) {
        savedtail::DropRecoveryFile(to, record, marked, pointer);
        savedtail::SyncFolderOf(record);
    }
    ::fremovexattr(to, savedtail::CopyRecordName);
    closeOnFailure.Fd = -1;
    r.Fd = to;
    return r;
}

void TZABaseArchiverEx::RaiseInPlaceCopyFailure(const TInPlaceCopy& Copy) {
    std::string text;
    if (Copy.Error == ECANCELED) {
        text = Format(ZAArchiveWaitStopped, {FFileName});
    } else if (Copy.Error == EDEADLK) {
        text = Format(ZAArchiveInUse, {FFileName});
    } else {
        text = Format(Copy.Touched ? ZANewArchiveCopyCut : ZANewArchiveNotCopied,
                      {FFileName, Copy.Reason.empty() ? SysErrorMessage(Copy.Error) : Copy.Reason});
    }
    throw EZAException::WithText(ZAWriteFailedCode, this, text);
}

void TZABaseArchiverEx::CopyNewArchiveInto() {
    auto* from = dynamic_cast<THandleStream*>(FArchiveStream.get());
    struct stat st {};
    TInPlaceCopy r;
    if (from == nullptr || ::fstat(from->Handle(), &st) != 0) {
        r.Error = from == nullptr ? EBADF : errno;
    } else {
        // Read through the same descriptor: the stream of the file takes the place of
        // the archive's once the copy is in.
        THandleStream source(from->Handle());
        r = CopyIntoFileInPlace(source, st.st_size, FNewArchiveCopyInto);
    }
    if (r.Fd < 0) {
        FNewArchiveCommitFailed = true;
        RaiseInPlaceCopyFailure(r);
    }
    // From now on the archive is that file: read and written, the session goes on in it.
    FArchiveStream = std::make_unique<TNewArchiveStream>(r.Fd);
    if (FDirManager) {
        FDirManager->SetStream(FArchiveStream.get());
    }
}

void TZABaseArchiverEx::NameNewArchive() {
    if (!FNewArchiveUnnamed) {
        return;
    }
    if (!FNewArchiveCopyInto.empty()) {
        CopyNewArchiveInto();
        FNewArchiveCopyInto.clear();
        FNewArchiveUnnamed = false;
        FCurrentVolumeFileName = FFileName;
        if (FReadIdentity.Known) {
            FReadIdentity = ArchiveIdentity();
        }
        return;
    }
    auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get());
    // Its own name, or that of the file a link at its name names.
    const std::string base =
        FNewArchiveBase.empty() ? ExtractFileName(ExpandFileName(FFileName)) : FNewArchiveBase;
    bool named = false;
    if (f == nullptr) {
        errno = EBADF;
    } else if (FNewArchiveTemp.empty()) {
        // A link fails where the name is taken.
        char path[40];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", f->Handle());
        named = ::linkat(AT_FDCWD, path, FNewArchiveFolder, base.c_str(), AT_SYMLINK_FOLLOW) == 0;
    } else if (FNewArchiveReplaces) {
        named = ::renameat(FNewArchiveFolder, FNewArchiveTemp.c_str(), FNewArchiveFolder, base.c_str()) == 0;
    } else {
        named = ::renameat2(FNewArchiveFolder, FNewArchiveTemp.c_str(), FNewArchiveFolder, base.c_str(),
                            RENAME_NOREPLACE) == 0;
        if (!named && (errno == EINVAL || errno == ENOSYS)) {
            // A file system that cannot rename without replacing: a second link fails as
            // well where the name is taken.
            named =
                ::linkat(FNewArchiveFolder, FNewArchiveTemp.c_str(), FNewArchiveFolder, base.c_str(), 0) == 0;
            if (named) {
                ::unlinkat(FNewArchiveFolder, FNewArchiveTemp.c_str(), 0);
            }
        }
    }
    if (!named) {
        // Another file took the name meanwhile: it stays, and the new archive goes.
        const int error = errno;
        FNewArchiveCommitFailed = true;
        throw EZAException::WithText(ZAWriteFailedCode, this,
                                     Format(ZANewArchiveNotNamed, {FFileName, SysErrorMessage(error)}));
    }
    ::close(FNewArchiveFolder);
    FNewArchiveFolder = -1;
    FNewArchiveTemp.clear();
    FNewArchiveBase.clear();
    FNewArchiveUnnamed = false;
    FNewArchiveReplaces = false;
    FCurrentVolumeFileName = FFileName;
    if (FReadIdentity.Known) {
        // Its new name changed its status time, not what was read of it.
        FReadIdentity = ArchiveIdentity();
    }
}

void TZABaseArchiverEx::DiscardNewArchive() {
    if (FNewArchiveFolder >= 0) {
        if (!FNewArchiveTemp.empty()) {
            ::unlinkat(FNewArchiveFolder, FNewArchiveTemp.c_str(), 0);
        }
        ::close(FNewArchiveFolder);
    }
    FNewArchiveFolder = -1;
    FNewArchiveTemp.clear();
    FNewArchiveBase.clear();
    FNewArchiveUnnamed = false;
    FNewArchiveReplaces = false;
    FNewArchiveCopyInto.clear();
}

void TZABaseArchiverEx::LockNewArchiveTemp() {
    if (FNewArchiveUnnamed && !FNewArchiveTemp.empty()) {
        if (auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get())) {
            ::flock(f->Handle(), LOCK_EX | LOCK_NB);
        }
    }
}

std::string TZABaseArchiverEx::SetVolumeName(std::int32_t VolumeNumber) {
    // Named as a split set's, whatever this run makes of the file.
    const TZASpanningMode saved = FSpanningMode;
    if (FSpanningMode == smNone) {
        FSpanningMode = smSplitting;
    }
    std::string name = FFileName;
    VolumeFileName(name, VolumeNumber, false);
    FSpanningMode = saved;
    return name;
}

bool TZABaseArchiverEx::GiveBackAsideSet() {
    if (FInMemory || FSpanningMode == smSpanning) {
        return false;
    }
    // The set a run killed while naming a new one put aside comes back whole, or goes once
    // the new set is whole. Never while a live run names a set here.
    const std::string last = SetVolumeName(-1);
    struct stat st {};
    const auto present = [&st](const std::string& Name) { return ::lstat(Name.c_str(), &st) == 0; };
    // Its volumes by the naming its first one has (an open does not know it yet).
    const bool advanced = FSpanningOptions->AdvancedNaming();
    for (const bool naming : {advanced, !advanced}) {
        FSpanningOptions->SetAdvancedNaming(naming);
        const std::string first = SetVolumeName(0);
        if (present(first) || present(AsideLastVolume(first))) {
            break;
        }
        FSpanningOptions->SetAdvancedNaming(advanced);
    }
    bool done = false;
    if (present(AsideLastVolume(last)) || present(AsideLastVolume(SetVolumeName(0)))) {
        const int naming = LockFolderForNaming(last);
        // A stop signal ends the wait without the lock: a live run may be naming its set
        // here, and what lies aside is its own until it is done.
        if (StopSignalReceived() == 0) {
            done = GiveBackSet(last, [this](std::int32_t N) { return SetVolumeName(N); });
        }
        if (naming >= 0) {
            ::close(naming);
        }
    }
    FSpanningOptions->SetAdvancedNaming(advanced);
    return done;
}

void TZABaseArchiverEx::RemoveCreateLeftovers(bool OnOpen) {
    const std::string full = ExpandFileName(FFileName);
    const std::string folder = ExtractFilePath(full);
    const std::string base = ExtractFileName(full);
    if (base.empty()) {
        return;
    }
    const std::string ext = ExtractFileExt(base);
    const std::string stem = base.substr(0, base.size() - ext.size());
    const bool set = FSpanningMode != smNone;
    const TSafeFolder dir(folder.empty() ? GetCurrentDir() : folder);
    if (!dir.IsOpen()) {
        return;
    }
    if (set && !OnOpen) {
        GiveBackAsideSet();
    }
    if (!set) {
        // A create at a link's name writes beside the file the link names: what one
        // killed left lies there, under that file's name.
        const std::string target = FollowLinks(FFileName);
        const std::string targetFolder = ExtractFilePath(target);
        const std::string targetBase = ExtractFileName(target);
        if (target != full && !targetBase.empty()) {
            const TSafeFolder there(targetFolder.empty() ? GetCurrentDir() : targetFolder);
            if (there.IsOpen()) {
                there.RemoveLeftovers([&](const std::string& Name) { return Name == targetBase; });
            }
        }
    }
    dir.RemoveLeftovers([&](const std::string& Name) {
        if (Name == base) {
            return true;
        }
        if (Name.size() <= stem.size() || Name.compare(0, stem.size(), stem) != 0) {
            return false;
        }
        // What a killed create of either kind left goes, whatever this run makes of the
        // name: the other volumes of a set of this name: .z01 ..., _001.zip ..., and the .exe
        // and .ZIP of a split self-extractor.
        const std::string rest = Name.substr(stem.size());
        const std::string lower = Lower(rest);
        if (lower.size() > 2 && lower.compare(0, 2, ".z") == 0 && DigitsOnly(lower.substr(2))) {
            return true;
        }
        if (lower == ".exe" || lower == ".zip") {
            return true;
        }
        return rest.size() > 1 + ext.size() && rest[0] == '_' &&
               rest.compare(rest.size() - ext.size(), ext.size(), ext) == 0 &&
               DigitsOnly(rest.substr(1, rest.size() - 1 - ext.size()));
    });
}

void TZABaseArchiverEx::OpenVolumeBehind(const std::string& Name) {
    const std::string full = ExpandFileName(Name);
    const std::string folder = ExtractFilePath(full);
    const std::string base = ExtractFileName(full);
    const auto refuse = [&](int Error) {
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {Name, SysErrorMessage(Error)}));
    };
    // A volume written again (a commit begun anew) makes the ones from it on stale.
    for (std::size_t i = 0; i < FVolumesBehind.size(); ++i) {
        if (FVolumesBehind[i].Own == Name) {
            for (std::size_t j = i; j < FVolumesBehind.size(); ++j) {
                ::unlink(FVolumesBehind[j].Hidden.c_str());
                if (FVolumesBehind[j].Fd >= 0) {
                    ::close(FVolumesBehind[j].Fd);
                }
            }
            FVolumesBehind.resize(i);
            break;
        }
    }
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        refuse(errno);
    }
    std::string temp;
    // All volumes of the set share one random part: the locks of the latest keep the
    // older ones live as well.
    if (FVolumesBehind.empty()) {
        FVolumesShared.clear();
        // At most 128, within the process's limit of open files beside a reserve for
        // the sources, the volume written and the workers' files.
        FVolumesLocked = OpenFilesRoom(128, 32, 2);
    }
    const int fd = CreateHiddenBeside(dir, base, temp, &FVolumesShared);
    const int error = errno;
    ::close(dir);
    if (fd < 0) {
        refuse(error);
    }
    const std::string hidden = folder + temp;
    // Each volume's lock holds a descriptor: a set of very many volumes keeps the locks
    // of its latest ones only, within the process's limit of open files (the lock of
    // one keeps all of the run live).
    if (FVolumesBehind.size() >= FVolumesLocked) {
        TVolumeBehind& oldest = FVolumesBehind[FVolumesBehind.size() - FVolumesLocked];
        if (oldest.Fd >= 0) {
            ::close(oldest.Fd);
            oldest.Fd = -1;
        }
    }
    FVolumesBehind.push_back({hidden, Name, fd});
    FArchiveStream = std::make_unique<TFileStream>(hidden, fmOpenReadWrite | fmShareDenyNone);
    FCurrentVolumeFileName = hidden;
}

void TZABaseArchiverEx::NameVolumesBehind(const std::string& Last) {
    // Another run naming a set of this folder goes first or after, wholly: its set is
    // then the old one this one replaces.
    struct TNamingLock {
        int Fd;
        ~TNamingLock() {
            if (Fd >= 0) {
                ::close(Fd);
            }
        }
    } naming{LockFolderForNaming(Last)};
    FVolumesBehind.back().Own = Last;
    struct stat st {};
    // A folder in the way of any volume, or a volume that is gone, is found before
    // anything is renamed.
    for (const TVolumeBehind& v : FVolumesBehind) {
        int error = 0;
        if (::lstat(v.Own.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            error = EISDIR;
        } else if (::lstat(v.Hidden.c_str(), &st) != 0) {
            error = errno;
        }
        if (error != 0) {
            const std::string volume = v.Own, cause = SysErrorMessage(error);
            DiscardVolumesBehind();
            throw EZAException::WithText(ZAWriteFailedCode, this,
                                         Format(ZANewSetNotNamed, {FFileName, volume, cause}));
        }
    }
    const bool replacing = ::lstat(Last.c_str(), &st) == 0;
    if (replacing) {
        // The set replaces another: it is on disk before the old one goes.
        for (const TVolumeBehind& v : FVolumesBehind) {
            const int fd = v.Fd >= 0 ? v.Fd : ::open(v.Hidden.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ::fsync(fd);
                if (fd != v.Fd) {
                    ::close(fd);
                }
            }
        }
    }
    // The old set goes aside first, its last volume (which is what opens it) at the end:
    // while the volumes take their names no set of this name opens, neither old nor cut
    // nor mixed. Under names of their own that no leftover sweep takes: a run killed
    // meanwhile leaves it for the next create or open of this name to give back whole.
    const auto volume = [this](std::int32_t N) {
        std::string name = FFileName;
        VolumeFileName(name, N, false);
        return name;
    };
    if (replacing && !PutSetAside(Last, volume)) {
        const std::string cause = SysErrorMessage(errno);
        DiscardVolumesBehind();
        throw EZAException::WithText(ZAWriteFailedCode, this,
                                     Format(ZANewSetNotNamed, {FFileName, Last, cause}));
    }
    std::size_t named = 0;
    for (; named < FVolumesBehind.size(); ++named) {
        const TVolumeBehind& v = FVolumesBehind[named];
        if (::rename(v.Hidden.c_str(), v.Own.c_str()) != 0) {
            break;
        }
        CommitStep("volume-named");
    }
    if (named < FVolumesBehind.size()) {
        const std::string cause = SysErrorMessage(errno);
        const std::string failed = FVolumesBehind[named].Own;
        // No cut set stays under the set's names: the old set comes back whole over the
        // volumes named so far, or these go where there was none.
        if (replacing) {
            GiveBackSet(Last, volume);
        } else {
            for (std::size_t i = 0; i < named; ++i) {
                ::unlink(FVolumesBehind[i].Own.c_str());
            }
        }
        DiscardVolumesBehind();
        throw EZAException::WithText(ZAWriteFailedCode, this,
                                     Format(ZANewSetNotNamed, {FFileName, failed, cause}));
    }
    for (TVolumeBehind& v : FVolumesBehind) {
        if (v.Fd >= 0) {
            ::close(v.Fd);
        }
    }
    FVolumesBehind.clear();
    if (replacing) {
        CommitStep("set-named");
        // The new set is whole: the old one, and its volumes beyond the new ones, go.
        GiveBackSet(Last, volume);
    }
}

void TZABaseArchiverEx::DiscardVolumesBehind() {
    for (const TVolumeBehind& v : FVolumesBehind) {
        ::unlink(v.Hidden.c_str());
        if (v.Fd >= 0) {
            ::close(v.Fd);
        }
    }
    FVolumesBehind.clear();
}

void TZABaseArchiverEx::OpenVolume(TZAVolumeNumberInfo& Volume) {
    if (FSpanningMode == smNone) {
        if (!FArchiveStream) {
            OpenVolumeFile(FFileName);
        }
        FCurrentVolume = Volume;
        return;
    }
    bool cancelled = true;
    if (FFileMode == fmArchiveCreate) {
        FArchiveStream.reset();
        const std::int64_t size = FSpanningOptions->VolumeSizeFor(Volume);
        if (const std::int64_t limit = FileSizeLimit(); FSpanningMode == smSplitting && size > limit) {
            // No volume of that size could be written: refused before any is.
            throw EZAException::WithText(ZAWriteFailedCode, this,
                                         Format(ZANewSetVolumeOverLimit, {FFileName, size, limit}));
        }
        for (;;) {
            std::string name = FFileName;
            DoRequestBlankVolume(Volume.Number(), name, cancelled);
            if (cancelled) {
                // No volume given: the create was stopped.
                FCancelled = true;
                break;
            }
            const std::int64_t free = DiskFreeSpace(name);
            if (free < 0) {
                // No folder to ask about (not there, not a folder, not reachable): the
                // volume's own creation says why, not a lack of room.
                OpenVolumeFile(name);
                FCurrentVolume = Volume;
                return;
            }
            if (free > 65536 && (size <= 0 || FSpanningMode == smSplitting || free >= size)) {
                OpenVolumeFile(name);
                FCurrentVolume = Volume;
                // Disks of a spanned set would get the label "pkback# NNN"; host
                // folders carry no volume labels, so there is nothing to set here.
                return;
            }
            DoDiskFull(Volume.Number(), name, cancelled);
            if (cancelled) {
                // Refused (or no one to ask): a failure, named as such.
                throw EZAException::WithText(ZAWriteFailedCode, this,
                                             Format(ZANewSetDiskFull, {name, FFileName}));
            }
        }
    } else {
        if (FArchiveStream && FCurrentVolume.SameVolume(Volume)) {
            return;
        }
        std::string name;
        for (;;) {
            name = FFileName;
            cancelled = true;
            if (Volume.IsFirst()) {
                DoRequestFirstVolume(name, cancelled);
            } else if (Volume.IsLast()) {
                DoRequestLastVolume(name, cancelled);
            } else {
                DoRequestMiddleVolume(Volume.Number(), name, cancelled);
            }
            if (cancelled) {
                break;
            }
            if (name.empty() && FSpanningMode != smSpanning) {
                return;
            }
            if (FileExists(name) || FFileMode == fmArchiveCreate) {
                OpenVolumeFile(name);
                FCurrentVolume = Volume;
                return;
            }
        }
        // The file a split set lacks is named: the archive's own name says nothing of it.
        // (Disks of a spanned set all bear the archive's name.)
        if (FSpanningMode == smSplitting && !name.empty()) {
            throw EZAException::WithText(45, this, Format(ZAVolumeMissing, {name}));
        }
        // A set whose other volumes no one brought, away from removable media, is most
        // likely a split set given by its last volume: the file it lacks is named as a
        // split set's would be (".z01").
        if (FSpanningMode == smSpanning && !Volume.IsLast() && !IsRemovableDrive(FFileName)) {
            const bool advanced = FSpanningOptions->AdvancedNaming();
            FSpanningOptions->SetAdvancedNaming(false);
            FSpanningMode = smSplitting;
            std::string split = FFileName;
            VolumeFileName(split, Volume.IsFirst() ? 0 : Volume.Number(), false);
            FSpanningMode = smSpanning;
            FSpanningOptions->SetAdvancedNaming(advanced);
            throw EZAException::WithText(45, this, Format(ZAVolumeMissing, {split}));
        }
    }
    throw EZAException(45, this);
}

std::int64_t TZABaseArchiverEx::SpanningWrite(const void* Data, std::int64_t Length, TMemoryStream* Buffer,
                                              std::int64_t MinRoom, TZAVolumeNumberInfo& Volume,
                                              TStream*& Stream) {
    const auto* p = static_cast<const std::uint8_t*>(Data);
    if (FSpanningMode == smNone) {
        return Stream->Write(p, Length);
    }
    std::int64_t written = 0;
    bool freshVolume = false;
    while (written < Length) {
        const std::int64_t buffered = Buffer ? Buffer->Size() : 0;
        std::int64_t room = DiskFreeSpace(FCurrentVolumeFileName) - buffered;
        const std::int64_t size = FSpanningOptions->VolumeSizeFor(Volume);
        if (size != -1) {
            room = std::min(room, size - Stream->Size() - buffered);
        }
        if (room < 0) {
            return written;
        }
        const std::int64_t remaining = Length - written;
        // A piece that cannot fit even on a fresh volume is split after all, so that
        // the writer never asks for volumes without end.
        const bool mustSplit =
            freshVolume && Stream->Size() == 0 && buffered == 0 && room < MinRoom + remaining;
        if (MinRoom == -1 || mustSplit || room >= MinRoom + remaining) {
            const std::int64_t chunk = std::min(room, remaining);
            if (chunk > 0) {
                const std::int64_t n =
                    Buffer ? Buffer->Write(p + written, chunk) : Stream->Write(p + written, chunk);
                written += n;
                if (n < chunk) {
                    return written;
                }
            }
        }
        if (written < Length) {
            if (Buffer) {
                Buffer->SetPosition(0);
                Stream->CopyFrom(*Buffer, Buffer->Size());
                Buffer->Clear();
            }
            if (FSpanningMode == smSpanning) {
                if (auto* f = dynamic_cast<THandleStream*>(Stream)) {
                    ::fsync(f->Handle());
                }
            }
            TZAVolumeNumberInfo next = Volume;
            next.SetNumber(Volume.Number() + 1);
            Volume = next;
            OpenVolume(Volume);
            Stream = FArchiveStream.get();
            freshVolume = true;
        }
    }
    return written;
}

void TZABaseArchiverEx::SpanningWriteAll(const void* Data, std::int64_t Length, TMemoryStream* Buffer,
                                         std::int64_t MinRoom, TZAVolumeNumberInfo& Volume,
                                         TStream*& Stream) {
    if (SpanningWrite(Data, Length, Buffer, MinRoom, Volume, Stream) != Length) {
        throw EZAException(46, this);
    }
}

void TZABaseArchiverEx::SpanningEnsureRoom(std::int64_t Need, TZAVolumeNumberInfo& Volume, TStream*& Stream) {
    if (FSpanningMode == smNone) {
        return;
    }
    std::int64_t room = DiskFreeSpace(FCurrentVolumeFileName);
    const std::int64_t size = FSpanningOptions->VolumeSizeFor(Volume);
    if (size != -1) {
        room = std::min(room, size - Stream->Size());
    }
    if (room >= Need || Stream->Size() == 0) {
        return;
    }
    TZAVolumeNumberInfo next = Volume;
    next.SetNumber(Volume.Number() + 1);
    Volume = next;
    OpenVolume(Volume);
    Stream = FArchiveStream.get();
}

void TZABaseArchiverEx::SpanningCopy(TStream& Source, TStream*& Target, bool Progress, TMemoryStream* Buffer,
                                     std::int64_t MinRoom, std::int64_t Count, bool& Cancel,
                                     TZAVolumeNumberInfo& Volume) {
    constexpr std::int64_t pieceSize = 1000000;
    const std::int64_t total = Count == -1 ? Source.Size() - Source.Position() : Count;
    const std::int64_t piece = Count == -1 ? pieceSize : std::min(Count, pieceSize);
    if (Progress) {
        DoCopyTempFileProgress(ppStart, Cancel, 0.0);
        if (Cancel) {
            return;
        }
    }
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::max<std::int64_t>(piece, 1)));
    std::int64_t done = 0;
    while (done < total) {
        const std::int64_t n = Source.Read(buf.data(), std::min(piece, total - done));
        if (n <= 0) {
            break;
        }
        done += SpanningWrite(buf.data(), n, Buffer, MinRoom, Volume, Target);
        if (Progress) {
            DoCopyTempFileProgress(ppProcess, Cancel,
                                   static_cast<double>(done) / static_cast<double>(total) * 100.0);
            if (Cancel) {
                return;
            }
        }
    }
    if (Progress) {
        DoCopyTempFileProgress(ppEnd, Cancel, 100.0);
    }
}

void TZABaseArchiverEx::FinishLastVolume() {
    if (FSpanningMode != smNone && !FVolumesBehind.empty()) {
        FArchiveStream.reset();
        std::string last = FFileName;
        VolumeFileName(last, -1, false);
        NameVolumesBehind(last);
        FArchiveStream = std::make_unique<TFileStream>(last, fmOpenReadWrite | fmShareDenyNone);
        FCurrentVolumeFileName = last;
        if (FDirManager) {
            FDirManager->SetStream(FArchiveStream.get());
        }
        return;
    }
    if (FSpanningMode == smNone || FCurrentVolumeFileName == FFileName) {
        return;
    }
    const std::string current = FCurrentVolumeFileName;
    FArchiveStream.reset();
    std::string last = FFileName;
    VolumeFileName(last, -1, false);
    if (last != current) {
        DeleteFile(last);
        if (!RenameFile(current, last)) {
            RaiseLastOSError("Cannot rename \"" + current + "\" to \"" + last + "\"", errno);
        }
    }
    FArchiveStream = std::make_unique<TFileStream>(last, fmOpenReadWrite | fmShareDenyNone);
    FCurrentVolumeFileName = last;
    if (FDirManager) {
        FDirManager->SetStream(FArchiveStream.get());
    }
}

std::int32_t TZABaseArchiverEx::EntryVolume(const TDirItem& Entry) const {
    if (Entry.DiskStart != Zip64Marker16) {
        return Entry.DiskStart;
    }
    return FDirManager && FDirManager->IsZip64 ? static_cast<std::int32_t>(Entry.Zip64DiskStart()) : 0;
}

std::int32_t TZABaseArchiverEx::LastVolumeNumber() const {
    if (!FDirManager) {
        return 0;
    }
    if (FDirManager->EndRecord.DiskNumber != 0xFFFF) {
        return FDirManager->EndRecord.DiskNumber;
    }
    return FDirManager->IsZip64 ? static_cast<std::int32_t>(FDirManager->Zip64Locator.TotalDisks) - 1 : 0;
}

// --- The open path ----------------------------------------------------------------------

void TZABaseArchiverEx::CreateArchiveStream() {
    if (FInMemory) {
        FArchiveStream = std::make_unique<TMemoryStream>();
        FCurrentVolume.Reset();
    } else {
        FCurrentVolume.SetFirst(true);
        TZAVolumeNumberInfo first = FCurrentVolume;
        FArchiveStream.reset();
        DiscardVolumesBehind();
        if (FFileMode == fmArchiveCreate) {
            RemoveCreateLeftovers();
        }
        OpenVolume(first);
    }
    NewDirManager(true);
}

void TZABaseArchiverEx::DetectSpanningMode(bool Found) {
    FSplitVolumesNotFound = false;
    if (!Found) {
        FSpanningMode = IsRemovableDrive(FFileName) ? smSpanning : smNone;
        return;
    }
    std::int32_t disk = FDirManager->EndRecord.DiskNumber;
    if (disk == 0xFFFF && FArchiveStream) {
        // The disk count stands in the Zip64 locator right in front of the end record.
        disk = FDirManager->LastDiskFromZip64Locator(disk);
    }
    if (disk == 0) {
        FSpanningMode = smNone;
        return;
    }
    FSpanningMode = smSplitting;
    // A split set is known by its volume before the last, or, where that one is
    // missing, by its first: a set that lacks a volume is still a split set, whose
    // missing volume is then named, not a set of disks to be asked for.
    for (const std::int32_t volume : {disk - 1, std::int32_t{0}}) {
        std::string name = FFileName;
        VolumeFileName(name, volume, false);
        if (FileExists(name)) {
            return;
        }
        FSpanningOptions->SetAdvancedNaming(!FSpanningOptions->AdvancedNaming());
        name = FFileName;
        VolumeFileName(name, volume, false);
        if (FileExists(name)) {
            return;
        }
        FSpanningOptions->SetAdvancedNaming(!FSpanningOptions->AdvancedNaming());
    }
    // A split self-extractor of two volumes opened by its last one (name.ZIP): its
    // first volume is name.exe, and there is no name.z01 to tell it by.
    const std::string exe = FileIgnoringCase(ChangeFileExt(FFileName, ".exe"));
    if (exe != FFileName && SplitFirstVolumeMayBe(exe, FFileName)) {
        return;
    }
    if (Lower(FFileName).find(".exe") != std::string::npos) {
        FSpanningMode = smNone;
    } else {
        FSpanningMode = smSpanning;
        // Read as disks, which are asked for; but the set may be a split one whose
        // volumes are not there yet, so their names are kept to notice them coming.
        FSplitVolumesNotFound = true;
    }
}

void TZABaseArchiverEx::OpenArchiveStream() {
    const bool savedRepair = RepairDirectory;
    RepairDirectory = false;
    try {
        FindEndRecordOverVolumes(true);
    } catch (...) {
        RepairDirectory = savedRepair;
        throw;
    }
    RepairDirectory = savedRepair;
}

void TZABaseArchiverEx::FindEndRecordOverVolumes(bool CheckRemovable) {
    bool found = false;
    do {
        FDirManager.reset();
        FCurrentVolume.Reset();
        TZAVolumeNumberInfo last;
        last.SetLast(true);
        if (CheckRemovable && !FileExists(FFileName) && IsRemovableDrive(FFileName)) {
            FSpanningMode = smSpanning;
        }
        OpenVolume(last);
        NewDirManager(false);
        std::int64_t offset = 0;
        found = FDirManager->FindEndRecord(SignatureFamily(FStandardSignatures).EndOfCentralDir, offset);
        DetectSpanningMode(found);
    } while (!found && FSpanningMode != smNone);
}

void TZABaseArchiverEx::OpenExeArchive() {
    const bool savedRepair = RepairDirectory;
    RepairDirectory = false;
    try {
        TZAVolumeNumberInfo last;
        last.SetLast(true);
        OpenVolume(last);
        NewDirManager(false);
        std::int64_t offset = 0;
        bool found = FDirManager->FindEndRecord(SignatureFamily(FStandardSignatures).EndOfCentralDir, offset);
        if (found) {
            DetectSpanningMode(found);
        } else {
            FSpanningMode = smSplitting;
            std::string lastName = FFileName;
            VolumeFileName(lastName, -1, false);
            if (FileExists(lastName)) {
                FCurrentVolume.Reset();
                OpenVolumeFile(lastName);
                FCurrentVolume.SetLast(true);
            }
            FSpanningMode = smNone;
            FindEndRecordOverVolumes(false);
        }
    } catch (...) {
        RepairDirectory = savedRepair;
        throw;
    }
    RepairDirectory = savedRepair;
}

void TZABaseArchiverEx::RefuseFileOfAnotherKind() const {
    struct stat st {};
    if (FInMemory || ::stat(FFileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return; // a disk of a spanned set not in its drive yet is asked for later
    }
    // Read alone, a volume gives at best the entries that start in it; repaired, it would
    // be rewritten as an archive of its own and the set would break.
    if (ZipVolumeNameShape(FFileName)) {
        const TZipKindInfo kind = DetectZipKind(FFileName);
        struct stat opens {};
        const bool isOpenName = ::stat(kind.OpenName.c_str(), &opens) == 0 && opens.st_dev == st.st_dev &&
                                opens.st_ino == st.st_ino;
        if (kind.Kind == TZipKind::NumberedSet || (kind.Kind == TZipKind::SplitSet && !isOpenName)) {
            throw EZAException::WithText(52, this,
                                         Format(ZAVolumeOfSetUnchanged, {FFileName, kind.ArchiveName}));
        }
    }
    // A tar, an ISO image, a cpio archive ... whose last file is a ZIP archive ends with
    // that file's end records: read as a ZIP, it would list the inner file's entries, and
    // changed, it would be cut down to that file. The last volume of a set goes on with
    // entry data of any kind, whatever its first bytes look like.
    const std::string other = OtherFormatOfFile(FFileName);
    TZipEndRecords end;
    if (!other.empty() && !(FindZipEndOfFile(FFileName, end) && end.MultiVolume())) {
        throw EZAException::WithText(35, this, Format(ZANotZipArchive, {FFileName, other}));
    }
}

void TZABaseArchiverEx::OpenInternal() {
    if (FFileMode == fmArchiveCreate || FInMemory) {
        CreateArchiveStream();
    } else {
        RefuseFileOfAnotherKind();
        FSpanningMode = smNone;
        FCurrentVolume.Reset();
        if (IsExeName(FFileName)) {
            OpenExeArchive();
        } else {
            OpenArchiveStream();
        }
        if (FDirManager->EndRecordFound || RepairDirectory) {
            FDirManager->ReadDirectory();
        } else {
            FDirManager.reset();
            FArchiveStream.reset();
            throw EZAException(48, this);
        }
    }
    FIsOpen = true;
    if (FDirManager && FDirManager->Repaired && AfterRepair) {
        AfterRepair(this);
    }
    DoAfterOpen();
}

void TZABaseArchiverEx::DoAfterOpen() {
    if (AfterOpen) {
        AfterOpen(this);
    }
}

} // namespace vesk
