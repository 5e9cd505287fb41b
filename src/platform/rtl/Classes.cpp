/*
 * Implements the stream classes and the POSIX file calls beneath them. FileRead, FileWrite,
 * FileSeek and FileTruncate report failure as -1 or false with errno set. THandleStream turns a
 * failed read or seek into an OS error, and a failed write into 0 bytes written.
 * TStream::ReadBuffer and WriteBuffer then turn any short count into EReadError or EWriteError.
 * TFileStream opens its file through FileOpen, which may take an advisory lock, and closes it
 * through FileClose. TMemoryStream keeps a byte vector and a position that Seek may move past the
 * end.
 */
#include "Classes.h"
#include "FileLock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

void TPersistent::Assign(const TPersistent& Source) {
    throw EConvertError(Format("Cannot assign a %s to a %s", {std::string(Source.ClassName()), std::string(ClassName())}));
}

void TStream::SetSize(std::int64_t) {
    throw EStreamError("Stream size cannot be changed");
}

std::int64_t TStream::GetSize() {
    // The size is found by seeking to the end, and the old position is then restored, so the
    // stream must support soEnd.
    const std::int64_t pos = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
    // A zero Count never calls Read, so an empty read cannot throw even at the end; any short
    // read, such as 10 of 16 bytes, throws.
    if (Count != 0 && Read(Buffer, Count) != Count) {
        throw EReadError("Stream read error");
    }
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
    // errno is cleared first so that a short write that sets no errno reports code 0 rather than a
    // stale value.
    errno = 0;
    if (Count != 0 && Write(Buffer, Count) != Count) {
        throw EWriteError("Stream write error", errno);
    }
}

std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count) {
    // The whole Source is copied from its start; an empty Source leaves Count at 0, so nothing is
    // copied and 0 is returned.
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    constexpr std::int64_t chunk = 1 << 16;
    // The buffer never exceeds one 64 KiB chunk. For example, Count 100000 copies 65536 bytes and
    // then 34464.
    std::vector<std::uint8_t> buf(static_cast<size_t>(std::min(Count, chunk)));
    std::int64_t left = Count;
    while (left > 0) {
        const std::int64_t n = std::min(left, chunk);
        Source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return Count;
}

THandle FileOpen(const std::string& FileName, std::uint16_t Mode) {
    // fmCreate is compared as a whole value: its low two bits are zero, so the access switch below
    // would otherwise open read-only.
    if (Mode == fmCreate) {
        return FileCreate(FileName);
    }
    int flags = O_CLOEXEC;
    // The low two bits pick the access mode; the value 3 falls through to read-only, like
    // fmOpenRead.
    switch (Mode & 0x3) {
    case fmOpenWrite:
        flags |= O_WRONLY;
        break;
    case fmOpenReadWrite:
        flags |= O_RDWR;
        break;
    default:
        flags |= O_RDONLY;
        break;
    }
    int fd;
    do {
        fd = ::open(FileName.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        struct stat st {};
        // On POSIX a directory opens read-only without error, so it is refused here with EISDIR.
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            errno = EISDIR;
            return INVALID_HANDLE_VALUE;
        }
        const std::uint16_t share = Mode & 0x00F0;
        // A file system without locks keeps no one out, as before.
        const TFileLockResult lock = share == fmShareExclusive || share == fmShareDenyRead
                                         ? FileLockTry(fd, TFileLockKind::Exclusive)
                                         : TFileLockResult::Locked;
        // Only a lock held by someone else refuses the open, and errno becomes EBUSY so the
        // caller's message says why.
        if (lock == TFileLockResult::HeldByReader || lock == TFileLockResult::HeldByWriter) {
            // FileClose rather than a bare close, so that FileLockForget also runs for this
            // descriptor.
            FileClose(fd);
            errno = EBUSY;
            return INVALID_HANDLE_VALUE;
        }
    }
    return fd;
}

THandle FileCreate(const std::string& FileName) {
    int fd;
    do {
        // The file is truncated if it exists, and no lock is taken. The 0666 mode is narrowed by
        // the process umask.
        fd = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void FileClose(THandle Handle) {
    if (Handle >= 0) {
        // The lock is forgotten before close, because once closed the same number can be handed
        // out by a later open.
        FileLockForget(Handle);
        ::close(Handle);
    }
}

std::int64_t FileSeek(THandle Handle, std::int64_t Offset, int Origin) {
    int whence = SEEK_SET;
    if (Origin == soCurrent) {
        whence = SEEK_CUR;
    } else if (Origin == soEnd) {
        whence = SEEK_END;
    } else if (Origin != soBeginning) {
        // Any origin outside the three values is refused without calling lseek.
        errno = EINVAL;
        return -1;
    }
    const off_t r = ::lseek(Handle, static_cast<off_t>(Offset), whence);
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t FileRead(THandle Handle, void* Buffer, std::int64_t Count) {
    auto* p = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        // read may return fewer bytes than asked, so the loop continues until done. An error after
        // some bytes returns those bytes: 60 read, then an error, gives 60; -1 comes only when
        // nothing was read.
        const ssize_t n = ::read(Handle, p + done, static_cast<size_t>(Count - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return done > 0 ? done : -1;
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

std::int64_t FileWrite(THandle Handle, const void* Buffer, std::int64_t Count) {
    const auto* p = static_cast<const std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        const ssize_t n = ::write(Handle, p + done, static_cast<size_t>(Count - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return done > 0 ? done : -1;
        }
        done += n;
    }
    return done;
}

// Empty unless set; it is called just before the system call, with the call's name.
std::function<void(const char* Call, THandle Handle)> FileCallObserver;

bool FileTruncate(THandle Handle, std::int64_t Size) {
    if (FileCallObserver) {
        FileCallObserver("truncate", Handle);
    }
    int r;
    do {
        r = ::ftruncate(Handle, static_cast<off_t>(Size));
    } while (r < 0 && errno == EINTR);
    return r == 0;
}

bool FileSync(THandle Handle) {
    if (FileCallObserver) {
        FileCallObserver("sync", Handle);
    }
    int r;
    do {
        r = ::fsync(Handle);
    } while (r < 0 && errno == EINTR);
    return r == 0;
}

std::int64_t THandleStream::Read(void* Buffer, std::int64_t Count) {
    if (Count <= 0) {
        return 0;
    }
    const std::int64_t n = FileRead(FHandle, Buffer, Count);
    if (n < 0) {
        // Reads raise an OS error on failure, while Write turns -1 into 0 so that WriteBuffer
        // raises EWriteError with the errno FileWrite left.
        RaiseLastOSError("Read error", errno);
    }
    return n;
}

std::int64_t THandleStream::Write(const void* Buffer, std::int64_t Count) {
    if (Count <= 0) {
        return 0;
    }
    const std::int64_t n = FileWrite(FHandle, Buffer, Count);
    return n < 0 ? 0 : n;
}

std::int64_t THandleStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    const std::int64_t r = FileSeek(FHandle, Offset, Origin);
    if (r < 0) {
        RaiseLastOSError("Seek error", errno);
    }
    return r;
}

void THandleStream::SetSize(std::int64_t NewSize) {
    if (!FileTruncate(FHandle, NewSize)) {
        RaiseLastOSError("Cannot set the file size", errno);
    }
    // Only a position beyond the new end is pulled back: at 500, with a new size of 200, the
    // position moves to 200.
    if (Position() > NewSize) {
        Seek(NewSize, soBeginning);
    }
}

TFileStream::TFileStream(const std::string& FileName, std::uint16_t Mode)
    : THandleStream(INVALID_HANDLE_VALUE), FFileName(FileName) {
    FHandle = FileOpen(FileName, Mode);
    if (FHandle < 0) {
        // errno is saved before Format and SysErrorMessage run, since they could change it.
        const int err = errno;
        if (Mode == fmCreate) {
            throw EFCreateError(Format("Cannot create file \"%s\". %s", {FileName, SysErrorMessage(err)}));
        }
        throw EFOpenError(Format("Cannot open file \"%s\". %s", {FileName, SysErrorMessage(err)}));
    }
}

TFileStream::~TFileStream() {
    // The destructor closes the handle, which THandleStream alone never does.
    FileClose(FHandle);
}

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
    const std::int64_t size = GetSize();
    if (Count <= 0 || FPos >= size) {
        return 0;
    }
    // Reads are clipped to what remains: size 10, position 7, Count 5 copies 3 bytes.
    const std::int64_t n = std::min(Count, size - FPos);
    std::memcpy(Buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
    if (Count <= 0) {
        return 0;
    }
    const std::int64_t end = FPos + Count;
    if (end > GetSize()) {
        // Writing past the end grows the vector; a gap left by seeking beyond the end is
        // zero-filled by resize.
        FData.resize(static_cast<size_t>(end));
    }
    std::memcpy(FData.data() + FPos, Buffer, static_cast<size_t>(Count));
    FPos = end;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    switch (Origin) {
    case soBeginning:
        FPos = Offset;
        break;
    case soCurrent:
        FPos += Offset;
        break;
    case soEnd:
        FPos = GetSize() + Offset;
        break;
    default:
        throw EStreamError("Invalid stream seek origin");
    }
    // Seek does not bound the position by the size; only negative results are clamped to 0.
    if (FPos < 0) {
        FPos = 0;
    }
    return FPos;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
    FData.resize(static_cast<size_t>(std::max<std::int64_t>(NewSize, 0)));
    if (FPos > NewSize) {
        FPos = NewSize;
    }
}

void TMemoryStream::Clear() {
    FData.clear();
    // Unlike SetSize(0), this also releases the vector's capacity.
    FData.shrink_to_fit();
    FPos = 0;
}

void TMemoryStream::LoadFromStream(TStream& Source) {
    Source.SetPosition(0);
    const std::int64_t n = Source.Size();
    // The vector is sized before reading so that FData.data() has room for all n bytes. If
    // ReadBuffer throws, the data is sized but only partly filled.
    SetSize(n);
    FPos = 0;
    Source.ReadBuffer(FData.data(), n);
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
    TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& Dest) {
    // Writes every byte from the start, whatever the current position.
    Dest.WriteBuffer(FData.data(), GetSize());
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
    TFileStream f(FileName, fmCreate);
    SaveToStream(f);
}

} // namespace vesk
