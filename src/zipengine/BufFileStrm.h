// Page-buffered streams over host files. One page of up to 32768 bytes sits between
// the engine and the descriptor, so a sequential read or write of a large file costs
// one system call per page.
//
// Closing is explicit. Close() writes back a page that still holds unwritten bytes
// and, for TbfsBufferedFileStream, closes the descriptor and checks the result; it
// raises when either fails. Callers that need to know that their data reached the
// file call it before the stream goes away. The destructor never throws: when it
// still finds unwritten bytes it tries to write them back, and a failure (of that
// write or of closing an owned descriptor) is reported on stderr, never dropped
// silently.
//
// Failures raise vesk::Exception with the texts of bfs_msg (ZAMessages.h).
#pragma once

#include "rtl/Classes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vesk {

class TbhsBufferedHandleStream : public TStream {
public:
    static constexpr std::int32_t PageGranularity = 1024;
    static constexpr std::int32_t MaxBufferSize = 32768;

    // Buffers Handle, which stays the caller's: the stream never closes it. The
    // requested size is rounded up to a multiple of 1024 and capped at 32768. The
    // stream starts at position 0 with the size the descriptor has now. While the
    // stream lives it alone moves the descriptor's offset (it skips seeks to where the
    // descriptor already is).
    TbhsBufferedHandleStream(THandle Handle, std::int32_t BufferSize);
    ~TbhsBufferedHandleStream() override;

    // Negative counts read or write nothing.
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    // The size as the stream sees it, including bytes not yet written back.
    std::int64_t GetSize() override { return FFileSize; }

    // Writes back a page holding unwritten bytes; raises on failure and keeps them,
    // so Flush can be retried.
    void Flush();
    // Writes back the page and lets go of the descriptor (closing it when the stream
    // owns it). Final even when it raises: the unwritten bytes the exception reports
    // are dropped and the descriptor is released. After Close any access that needs
    // the file raises.
    void Close();

    THandle Handle() const { return FHandle; }
    std::int32_t BufferSize() const { return FBufferSize; }
    // The file mode the stream was opened with; 0 for a plain handle stream.
    std::uint16_t Mode() const { return FMode; }

protected:
    // OwnsHandle: the stream closes Handle, also when this constructor fails.
    TbhsBufferedHandleStream(THandle Handle, std::int32_t BufferSize, std::uint16_t Mode, bool OwnsHandle);
    // The destructor's half of Close: never throws, reports failures on stderr
    // naming What (the file; null names the descriptor by number).
    void ReleaseQuietly(const char* What) noexcept;

private:
    static std::int32_t RoundBufferSize(std::int32_t Requested);
    bool PositionHandle(std::int64_t Offset);
    void bhsReadBuffer();
    void bhsWriteBuffer();
    void WriteBackIfDirty();
    // Moves to the start of the next page, not loaded; a dirty page is written back.
    void NextPage();

    std::unique_ptr<std::uint8_t[]> FBuffer;
    std::int32_t FBufferSize;
    std::int64_t FPageStart = 0;  // always a multiple of FBufferSize
    std::int32_t FBufferPos = 0;  // stream position = FPageStart + FBufferPos
    std::int32_t FValidBytes = 0; // 0: the page is not loaded
    std::int64_t FFileSize = 0;
    THandle FHandle;
    bool FDirty = false;
    std::uint16_t FMode;
    bool FOwnsHandle;
    std::int64_t FHandleOffset = -1; // the descriptor's offset when known, else -1
    int FLastErrno = 0;              // errno of the last failed system call
};

class TbfsBufferedFileStream : public TbhsBufferedHandleStream {
public:
    // Mode fmCreate (0xFF00) creates the file for reading and writing, replacing one
    // that exists; any other mode opens it with the access bits fmOpenRead,
    // fmOpenWrite or fmOpenReadWrite. The share bits (0x0010 .. 0x0040) are accepted
    // and ignored: POSIX has no mandatory sharing modes. A failed creation leaves no
    // descriptor open.
    TbfsBufferedFileStream(const std::string& FileName, std::int32_t BufferSize, std::uint16_t Mode);
    // A 32768-byte page.
    TbfsBufferedFileStream(const std::string& FileName, std::uint16_t Mode);
    ~TbfsBufferedFileStream() override;

    // The full path (expanded from the name given).
    const std::string& FileName() const { return FFileName; }

private:
    static THandle OpenHandle(const std::string& FileName, std::uint16_t Mode);

    std::string FFileName;
};

} // namespace vesk
