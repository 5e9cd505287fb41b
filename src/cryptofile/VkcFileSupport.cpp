#include "VkcFileSupport.h"

#include "YqCryptUtil.h"
#include "qelCryptoMessages.h"
#include "qelDeriveKeys.h"
#include "rtl/FileInfo.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace vesk::vkc {

namespace {

std::string FolderOf(const std::string& Path) {
    const std::string folder = ExtractFilePath(Path);
    return folder.empty() ? std::string(".") : folder;
}

void SyncFolder(const std::string& Path) {
    const int fd = ::open(FolderOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        FileSync(fd);
        ::close(fd);
    }
}

[[noreturn]] void RaiseWriteFailed(const std::string& Target, int Err) {
    throw EWriteError(Format(crypto_msg::VkcWriteFailed, {Target, SysErrorMessage(Err)}));
}

} // namespace

// --- Input -----------------------------------------------------------------------------

TVkcInputFile::TVkcInputFile(const std::string& FileName)
    : THandleStream(INVALID_HANDLE_VALUE), FFileName(FileName) {
    // Without O_NONBLOCK opening a FIFO would wait for a writer.
    FHandle = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (FHandle < 0) {
        const int err = errno;
        throw EFOpenError(Format("Cannot open file \"%s\". %s", {FileName, SysErrorMessage(err)}));
    }
    if (::fstat(FHandle, &FOpened) != 0 || !S_ISREG(FOpened.st_mode)) {
        ::close(FHandle);
        FHandle = INVALID_HANDLE_VALUE;
        throw EFOpenError(Format(crypto_msg::VkcNotRegularFile, {FileName}));
    }
    const int flags = ::fcntl(FHandle, F_GETFL);
    if (flags >= 0) {
        ::fcntl(FHandle, F_SETFL, flags & ~O_NONBLOCK);
    }
}

TVkcInputFile::~TVkcInputFile() {
    if (FHandle >= 0) {
        ::close(FHandle);
    }
}

bool TVkcInputFile::Unchanged() {
    struct stat now {};
    if (::fstat(FHandle, &now) != 0) {
        return false;
    }
    return now.st_size == FOpened.st_size && now.st_mtim.tv_sec == FOpened.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == FOpened.st_mtim.tv_nsec && now.st_ctim.tv_sec == FOpened.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == FOpened.st_ctim.tv_nsec;
}

// --- Output ----------------------------------------------------------------------------

TVkcOutputFile::TVkcOutputFile(const std::string& Target, mode_t Like)
    : THandleStream(INVALID_HANDLE_VALUE), FTarget(Target) {
    // Created with its final bits at once (the kernel applies the umask), so the file is
    // never more open than it ends up, not even while it is written.
    const mode_t mode = (Like & 0777) | S_IRUSR | S_IWUSR;
    // A short hidden name, so that a target name near the length limit still gets one.
    const std::string folder = ExtractFilePath(Target);
    for (int attempt = 0; attempt < 100 && FHandle < 0; ++attempt) {
        std::uint8_t r[6];
        if (!RandomBuffer(r, sizeof r)) {
            throw EFCreateError(crypto_msg::VkcRandomFailed);
        }
        char name[32];
        std::snprintf(name, sizeof name, ".vesk-%02x%02x%02x%02x%02x%02x.tmp", r[0], r[1], r[2], r[3], r[4],
                      r[5]);
        FTempName = folder + name;
        FHandle = ::open(FTempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (FHandle < 0 && errno != EEXIST) {
            const int err = errno;
            throw EFCreateError(Format("Cannot create file \"%s\". %s", {Target, SysErrorMessage(err)}));
        }
    }
    if (FHandle < 0) {
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {Target, SysErrorMessage(EEXIST)}));
    }
}

TVkcOutputFile::~TVkcOutputFile() {
    Discard();
}

std::int64_t TVkcOutputFile::Write(const void* Buffer, std::int64_t Count) {
    const auto* p = static_cast<const std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        const ssize_t n = ::write(FHandle, p + done, static_cast<std::size_t>(Count - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            RaiseWriteFailed(FTarget, errno);
        }
        if (n == 0) {
            RaiseWriteFailed(FTarget, EIO);
        }
        done += n;
    }
    return done;
}

void TVkcOutputFile::Stamp(TDateTime Written, TDateTime Accessed, std::uint32_t Attributes) {
    const timespec times[2] = {TimeSpecOf(Accessed), TimeSpecOf(Written)};
    ::futimens(FHandle, times); // a file system without times keeps its own
    // Read-only goes on at Commit: the file is still written to until then.
    FAttributes = Attributes;
    FStamped = true;
}

void TVkcOutputFile::Commit() {
    if (!FileSync(FHandle)) {
        RaiseWriteFailed(FTarget, errno);
    }
    const int fd = FHandle;
    FHandle = INVALID_HANDLE_VALUE;
    if (::close(fd) != 0 && errno != EINTR) {
        const int err = errno;
        ::unlink(FTempName.c_str());
        FCommitted = true;
        RaiseWriteFailed(FTarget, err);
    }
    if (FStamped) {
        FileSetAttr(FTempName, FAttributes);
    }
    if (::rename(FTempName.c_str(), FTarget.c_str()) != 0) {
        const int err = errno;
        ::unlink(FTempName.c_str());
        FCommitted = true;
        RaiseWriteFailed(FTarget, err);
    }
    FCommitted = true;
    SyncFolder(FTarget);
}

void TVkcOutputFile::Discard() noexcept {
    if (FHandle >= 0) {
        ::close(FHandle);
        FHandle = INVALID_HANDLE_VALUE;
    }
    if (!FCommitted) {
        ::unlink(FTempName.c_str());
        FCommitted = true;
    }
}

timespec TimeSpecOf(TDateTime Value) {
    timespec t{};
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    if (!VkcDateTimeToUnix(Value, seconds, nanoseconds)) {
        t.tv_nsec = UTIME_OMIT;
    } else {
        t.tv_sec = static_cast<time_t>(seconds);
        t.tv_nsec = static_cast<long>(nanoseconds);
    }
    return t;
}

// --- Names -----------------------------------------------------------------------------

bool PathEntryExists(const std::string& Path) {
    struct stat st {};
    return ::lstat(Path.c_str(), &st) == 0;
}

bool SameFile(const std::string& A, const std::string& B) {
    struct stat a {
    }, b{};
    if (::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    return ExpandFileName(A) == ExpandFileName(B);
}

bool DeleteSourceFile(const std::string& Path) {
    if (::unlink(Path.c_str()) != 0) {
        return false;
    }
    SyncFolder(Path);
    return true;
}

void DeleteSourceOf(TVkcInputFile& Source, TVkcResult& Result) {
    struct stat now {};
    const auto& opened = Source.Opened();
    // Content another program put there meanwhile was never encrypted and must stay.
    const bool same = ::stat(Source.FileName().c_str(), &now) == 0 && now.st_dev == opened.st_dev &&
                      now.st_ino == opened.st_ino && Source.Unchanged();
    if (same && DeleteSourceFile(Source.FileName())) {
        Result.SourceDeleted = true;
    } else {
        Result.SourceDeleteFailed = true;
    }
}

bool MayReplace(const std::string& OutName, bool Overwrite, const TVkcOptions& Options) {
    if (Overwrite) {
        return true;
    }
    if (!Options.AskOverwrite) {
        return false;
    }
    return Options.AskOverwrite(Format(crypto_msg::VkcOverwriteQuestion, {OutName}));
}

// --- Keys ------------------------------------------------------------------------------

TKeyBuffer::~TKeyBuffer() {
    OPENSSL_cleanse(Bytes, sizeof Bytes);
}

void CheckKeyOf(const std::string& Password, TKeyBuffer& Key) {
    std::string bytes = PasswordToBytes(Password);
    DeriveKeyFromPassword(bytes, Key.Bytes, 32);
    WipeByteString(bytes);
}

} // namespace vesk::vkc
