// Streams and persistent objects: the shapes the engine, the codecs and the views
// exchange data through. Host files are POSIX descriptors.
#pragma once

#include "SysUtils.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk {

class EStreamError : public Exception {
    using Exception::Exception;
};
class EReadError : public EStreamError {
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    explicit EWriteError(std::string Message, int ErrorCode = 0)
        : EStreamError(std::move(Message)), FErrorCode(ErrorCode) {}
    // The errno of the write that failed (ENOSPC on a full disk), 0 when none is known.
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode = 0;
};
class EFCreateError : public EStreamError {
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
    using EStreamError::EStreamError;
};

// Objects whose state can be copied from another object of a known class.
class TPersistent {
public:
    virtual ~TPersistent() = default;
    virtual const char* ClassName() const = 0;
    // Copies from Source; the base refuses every source with EConvertError.
    virtual void Assign(const TPersistent& Source);
};

// A named part of a program; the name is what error messages quote.
class TComponent {
public:
    TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    virtual ~TComponent() = default;
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Name) { FName = Name; }

private:
    std::string FName;
};

// Origins of Seek. A plain enumeration because callers may pass numbers.
enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Copies up to Count bytes; returns how many were copied (0 at the end).
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
    // Returns how many bytes were written; fewer than Count means failure.
    virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
    // Returns the new position.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
    virtual void SetSize(std::int64_t NewSize);
    virtual std::int64_t GetSize();

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t Pos) { Seek(Pos, soBeginning); }
    std::int64_t Size() { return GetSize(); }

    // Exactly Count bytes or EReadError "Stream read error".
    void ReadBuffer(void* Buffer, std::int64_t Count);
    // Exactly Count bytes or EWriteError "Stream write error".
    void WriteBuffer(const void* Buffer, std::int64_t Count);
    // Copies Count bytes from Source's position; Count 0 copies the whole of Source
    // from its beginning. Returns the bytes copied.
    std::int64_t CopyFrom(TStream& Source, std::int64_t Count);
};

using THandle = int;
constexpr THandle INVALID_HANDLE_VALUE = -1;

// File modes of the classic runtime. POSIX has no mandatory sharing modes; between
// Vesk's own processes an exclusive open (fmShareExclusive, fmShareDenyRead) holds an
// advisory lock for the life of the handle and fails while another holds the file
// (FileLock.h). Opens that deny writing take no lock of their own: a window keeps such
// a file open for as long as it shows it, which would keep every writer out for that
// long; the archive engine locks the archive itself while it reads and changes it.
constexpr std::uint16_t fmCreate = 0xFF00;
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareCompat = 0x0000;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;

// Opens with the access bits of Mode (or creates, replacing, for fmCreate); returns
// INVALID_HANDLE_VALUE and leaves errno set on failure.
THandle FileOpen(const std::string& FileName, std::uint16_t Mode);
THandle FileCreate(const std::string& FileName);
void FileClose(THandle Handle);
// -1 on failure.
std::int64_t FileSeek(THandle Handle, std::int64_t Offset, int Origin);
// Reads until Count bytes or the end of the file; -1 on failure.
std::int64_t FileRead(THandle Handle, void* Buffer, std::int64_t Count);
// Writes all Count bytes unless an error stops it; -1 when nothing was written.
std::int64_t FileWrite(THandle Handle, const void* Buffer, std::int64_t Count);
bool FileTruncate(THandle Handle, std::int64_t Size);
// Puts the file's data and size on the disk (fsync); given a folder's descriptor, the
// names in it.
bool FileSync(THandle Handle);
// Sees each FileTruncate ("truncate") and FileSync ("sync") just before it happens, so
// that tests can check the order in which an update makes its files durable: killing a
// process never loses what the page cache holds, so only the order shows it. Empty
// outside such tests.
extern std::function<void(const char* Call, THandle Handle)> FileCallObserver;

// A stream over a descriptor it does not own.
class THandleStream : public TStream {
public:
    explicit THandleStream(THandle Handle) : FHandle(Handle) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    THandle Handle() const { return FHandle; }

protected:
    THandle FHandle;
};

// A stream over a host file that it opens and closes itself.
class TFileStream : public THandleStream {
public:
    // EFCreateError "Cannot create file "%s". <reason>" or EFOpenError "Cannot open
    // file "%s". <reason>" when the file cannot be had.
    TFileStream(const std::string& FileName, std::uint16_t Mode);
    ~TFileStream() override;
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
public:
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    std::int64_t GetSize() override { return static_cast<std::int64_t>(FData.size()); }

    std::uint8_t* Memory() { return FData.data(); }
    const std::uint8_t* Memory() const { return FData.data(); }
    std::vector<std::uint8_t>& Bytes() { return FData; }
    void Clear();
    void LoadFromStream(TStream& Source);
    void LoadFromFile(const std::string& FileName);
    void SaveToStream(TStream& Dest);
    void SaveToFile(const std::string& FileName);

private:
    std::vector<std::uint8_t> FData;
    std::int64_t FPos = 0;
};

} // namespace vesk
