#include "BufFileStrm.h"

#include "ZAMessages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace vesk {

namespace {

constexpr std::int64_t MaxInt64 = std::numeric_limits<std::int64_t>::max();

// Closes a descriptor once; true unless close() reports an error. EINTR is not one:
// on Linux the descriptor is gone either way and retrying could close another.
bool CloseDescriptor(THandle Handle, int& Errno) {
    if (::close(Handle) == 0 || errno == EINTR) {
        return true;
    }
    Errno = errno;
    return false;
}

// What names the file; without a name the descriptor is named by its number.
void Report(const char* What, THandle Handle, const char* Message, int Errno) noexcept {
    char name[32];
    if (What == nullptr) {
        std::snprintf(name, sizeof name, "descriptor %d", Handle);
        What = name;
    }
    if (Errno != 0) {
        std::fprintf(stderr, "%s: %s (%s)\n", What, Message, std::strerror(Errno));
    } else {
        std::fprintf(stderr, "%s: %s\n", What, Message);
    }
}

} // namespace

TbhsBufferedHandleStream::TbhsBufferedHandleStream(THandle Handle, std::int32_t BufferSize)
    : TbhsBufferedHandleStream(Handle, BufferSize, 0, false) {}

TbhsBufferedHandleStream::TbhsBufferedHandleStream(THandle Handle, std::int32_t BufferSize,
                                                   std::uint16_t Mode, bool OwnsHandle)
    : FBufferSize(RoundBufferSize(BufferSize)), FHandle(Handle), FMode(Mode), FOwnsHandle(OwnsHandle) {
    try {
        FBuffer = std::make_unique<std::uint8_t[]>(static_cast<size_t>(FBufferSize));
        const std::int64_t end = FileSeek(FHandle, 0, soEnd);
        if (end < 0) {
            throw Exception(bfs_msg::SeekEofFailed);
        }
        FFileSize = end;
        FHandleOffset = end;
    } catch (...) {
        // No destructor runs for a half-built object: an owned descriptor goes here.
        if (FOwnsHandle) {
            FileClose(FHandle);
        }
        throw;
    }
}

TbhsBufferedHandleStream::~TbhsBufferedHandleStream() {
    // A file stream has released already, naming its file.
    ReleaseQuietly(nullptr);
}

std::int32_t TbhsBufferedHandleStream::RoundBufferSize(std::int32_t Requested) {
    // A zero or negative request would give an empty page; the smallest page serves.
    const std::int64_t wanted = std::max<std::int64_t>(Requested, 1);
    const std::int64_t rounded = (wanted + PageGranularity - 1) / PageGranularity * PageGranularity;
    return static_cast<std::int32_t>(std::min<std::int64_t>(rounded, MaxBufferSize));
}

// Sequential access finds the descriptor already at the page, which saves the seek.
bool TbhsBufferedHandleStream::PositionHandle(std::int64_t Offset) {
    if (FHandle >= 0 && FHandleOffset == Offset) {
        return true;
    }
    if (FileSeek(FHandle, Offset, soBeginning) != Offset) {
        FLastErrno = errno;
        FHandleOffset = -1;
        return false;
    }
    FHandleOffset = Offset;
    return true;
}

void TbhsBufferedHandleStream::bhsReadBuffer() {
    if (!PositionHandle(FPageStart)) {
        throw Exception(bfs_msg::ReadSeekFailed);
    }
    // Never more than the stream's size, so the loaded bytes stay inside the file.
    const std::int64_t want = std::min<std::int64_t>(FBufferSize, FFileSize - FPageStart);
    const std::int64_t got = want > 0 ? FileRead(FHandle, FBuffer.get(), want) : 0;
    if (got <= 0) {
        FLastErrno = got < 0 ? errno : 0;
        FHandleOffset = -1;
        FValidBytes = 0;
        throw Exception(bfs_msg::ReadFailed);
    }
    FHandleOffset = FPageStart + got;
    FValidBytes = static_cast<std::int32_t>(got);
}

void TbhsBufferedHandleStream::bhsWriteBuffer() {
    if (FValidBytes <= 0) {
        return;
    }
    if (!PositionHandle(FPageStart)) {
        throw Exception(bfs_msg::WriteSeekFailed);
    }
    errno = 0;
    const std::int64_t put = FileWrite(FHandle, FBuffer.get(), FValidBytes);
    if (put != FValidBytes) {
        FLastErrno = errno;
        FHandleOffset = -1;
        throw EWriteError(bfs_msg::WriteFailed, FLastErrno);
    }
    FHandleOffset = FPageStart + put;
}

void TbhsBufferedHandleStream::WriteBackIfDirty() {
    if (FDirty) {
        bhsWriteBuffer();
        FDirty = false;
    }
}

void TbhsBufferedHandleStream::NextPage() {
    WriteBackIfDirty();
    FPageStart += FBufferSize;
    FBufferPos = 0;
    FValidBytes = 0;
}

std::int64_t TbhsBufferedHandleStream::Read(void* Buffer, std::int64_t Count) {
    const std::int64_t left = FFileSize - (FPageStart + FBufferPos);
    if (Count <= 0 || left <= 0) {
        return 0;
    }
    Count = std::min(Count, left);
    if (FValidBytes == 0) {
        bhsReadBuffer();
    }
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = std::clamp<std::int64_t>(FValidBytes - FBufferPos, 0, Count);
    std::memcpy(out, FBuffer.get() + FBufferPos, static_cast<size_t>(done));
    std::int64_t endInPage = FBufferPos + done;
    // Pages are taken one by one; a short page (the file shrank behind the stream's
    // back) ends the read instead of skipping bytes.
    while (done < Count && endInPage == FBufferSize) {
        NextPage();
        bhsReadBuffer();
        const std::int64_t n = std::min<std::int64_t>(Count - done, FValidBytes);
        std::memcpy(out + done, FBuffer.get(), static_cast<size_t>(n));
        done += n;
        endInPage = n;
    }
    FBufferPos = static_cast<std::int32_t>(endInPage);
    if (FBufferPos == FBufferSize) {
        // Bytes written into this page before the read must reach the file before
        // the buffer is reused.
        NextPage();
    }
    return done;
}

std::int64_t TbhsBufferedHandleStream::Write(const void* Buffer, std::int64_t Count) {
    const std::int64_t pos = FPageStart + FBufferPos;
    Count = std::min(Count, MaxInt64 - pos);
    if (Count <= 0) {
        return 0;
    }
    const auto* in = static_cast<const std::uint8_t*>(Buffer);
    // Load a page that exists in the file unless the write replaces all of it, so a
    // partial write keeps the file's other bytes.
    if (FValidBytes == 0 && FPageStart < FFileSize && !(FBufferPos == 0 && Count >= FBufferSize)) {
        bhsReadBuffer();
    }
    std::int64_t done = std::min<std::int64_t>(Count, FBufferSize - FBufferPos);
    std::memcpy(FBuffer.get() + FBufferPos, in, static_cast<size_t>(done));
    FDirty = true;
    std::int64_t endInPage = FBufferPos + done;
    while (done < Count) {
        FValidBytes = FBufferSize;
        FBufferPos = FBufferSize;
        FFileSize = std::max(FFileSize, FPageStart + FBufferSize);
        NextPage();
        const std::int64_t n = std::min<std::int64_t>(Count - done, FBufferSize);
        if (FPageStart < FFileSize && n < FBufferSize) {
            bhsReadBuffer();
        }
        std::memcpy(FBuffer.get(), in + done, static_cast<size_t>(n));
        FDirty = true;
        done += n;
        endInPage = n;
    }
    FBufferPos = static_cast<std::int32_t>(endInPage);
    FValidBytes = std::max(FValidBytes, FBufferPos);
    FFileSize = std::max(FFileSize, FPageStart + FValidBytes);
    if (FBufferPos == FBufferSize) {
        NextPage();
    }
    return Count;
}

std::int64_t TbhsBufferedHandleStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    std::int64_t base;
    switch (Origin) {
    case soBeginning:
        base = 0;
        break;
    case soCurrent:
        base = FPageStart + FBufferPos;
        break;
    case soEnd:
        base = FFileSize;
        break;
    default:
        throw Exception(bfs_msg::InvalidOrigin);
    }
    std::int64_t target;
    if (__builtin_add_overflow(base, Offset, &target) || target < 0 || target > FFileSize) {
        throw Exception(bfs_msg::InvalidPosition);
    }
    const std::int64_t page = target - target % FBufferSize;
    if (page != FPageStart) {
        WriteBackIfDirty();
        FPageStart = page;
        FValidBytes = 0;
    }
    FBufferPos = static_cast<std::int32_t>(target - FPageStart);
    return target;
}

void TbhsBufferedHandleStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0) {
        // The descriptor cannot be placed there; refuse before anything changes.
        throw Exception(bfs_msg::TruncateSeekFailed);
    }
    FFileSize = NewSize;
    const std::int64_t room = NewSize - FPageStart;
    if (room <= 0) {
        // The whole page lies past the new end: nothing of it is kept.
        FValidBytes = 0;
        FDirty = false;
    } else if (FValidBytes > room) {
        FValidBytes = static_cast<std::int32_t>(room);
    } else if (FValidBytes > 0 && FValidBytes < FBufferSize && room > FValidBytes) {
        // The file grows with zeros; the loaded page mirrors them, so a later write
        // beyond the old end does not carry stale buffer bytes into the file.
        const auto grown = static_cast<std::int32_t>(std::min<std::int64_t>(room, FBufferSize));
        std::memset(FBuffer.get() + FValidBytes, 0, static_cast<size_t>(grown - FValidBytes));
        FValidBytes = grown;
    }
    if (FPageStart + FBufferPos > NewSize) {
        TbhsBufferedHandleStream::Seek(NewSize, soBeginning);
    }
    if (FileSeek(FHandle, NewSize, soBeginning) != NewSize) {
        FLastErrno = errno;
        FHandleOffset = -1;
        throw Exception(bfs_msg::TruncateSeekFailed);
    }
    FHandleOffset = NewSize;
    if (!FileTruncate(FHandle, NewSize)) {
        FLastErrno = errno;
        throw Exception(bfs_msg::TruncateFailed);
    }
}

void TbhsBufferedHandleStream::Flush() {
    WriteBackIfDirty();
}

void TbhsBufferedHandleStream::Close() {
    std::string failure;
    try {
        Flush();
    } catch (const Exception& e) {
        failure = e.Message();
    }
    if (FOwnsHandle && FHandle >= 0) {
        int err = 0;
        // A failing close() is a write the system could not finish (deferred I/O
        // errors, quotas on network file systems).
        if (!CloseDescriptor(FHandle, err) && failure.empty()) {
            FLastErrno = err;
            failure = bfs_msg::WriteFailed;
        }
    }
    FHandle = INVALID_HANDLE_VALUE;
    FHandleOffset = -1;
    FDirty = false;
    FValidBytes = 0;
    if (!failure.empty()) {
        throw Exception(failure);
    }
}

void TbhsBufferedHandleStream::ReleaseQuietly(const char* What) noexcept {
    if (FDirty) {
        try {
            Flush();
        } catch (const std::exception& e) {
            Report(What, FHandle, e.what(), FLastErrno);
        }
        FDirty = false;
    }
    if (FOwnsHandle && FHandle >= 0) {
        int err = 0;
        if (!CloseDescriptor(FHandle, err)) {
            Report(What, FHandle, bfs_msg::WriteFailed, err);
        }
        FHandle = INVALID_HANDLE_VALUE;
    }
}

TbfsBufferedFileStream::TbfsBufferedFileStream(const std::string& FileName, std::int32_t BufferSize,
                                               std::uint16_t Mode)
    : TbhsBufferedHandleStream(OpenHandle(FileName, Mode), BufferSize, Mode, true),
      FFileName(ExpandFileName(FileName)) {}

TbfsBufferedFileStream::TbfsBufferedFileStream(const std::string& FileName, std::uint16_t Mode)
    : TbfsBufferedFileStream(FileName, MaxBufferSize, Mode) {}

TbfsBufferedFileStream::~TbfsBufferedFileStream() {
    ReleaseQuietly(FFileName.c_str());
}

THandle TbfsBufferedFileStream::OpenHandle(const std::string& FileName, std::uint16_t Mode) {
    if (Mode == fmCreate) {
        const THandle h = FileCreate(FileName);
        if (h < 0) {
            throw Exception(bfs_msg::CannotCreate);
        }
        return h;
    }
    // Only the access bits count; the share bits have no POSIX equivalent.
    const THandle h = FileOpen(FileName, Mode);
    if (h < 0) {
        throw Exception(bfs_msg::CannotOpen);
    }
    return h;
}

} // namespace vesk
