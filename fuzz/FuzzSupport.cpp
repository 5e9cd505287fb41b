/*
 * Shared helpers for the fuzz targets. TMemoryFile keeps each input in an anonymous memory file
 * that the engine opens by path. OpenListTest drives the archiver's read-only open, list and test,
 * with callbacks that skip password prompts and cancel volume requests so nothing waits. WrapEntry
 * builds a one-entry ZIP around raw stored bytes using the little-endian writers. TInputReader
 * hands out header fields from the front of an input.
 */
#include "FuzzSupport.h"

#include "ZAException.h"
#include "ZipArchiverVesk.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace vesk::fuzz {

TMemoryFile::TMemoryFile() {
    // MFD_CLOEXEC keeps the descriptor out of any program the engine might exec.
    FFd = ::memfd_create("vesk-fuzz-input", MFD_CLOEXEC);
    if (FFd < 0) {
        std::abort();
    }
    // The engine receives only this path. Opening it reaches the same memory file through a new
    // descriptor with its own offset.
    FPath = "/proc/self/fd/" + std::to_string(FFd);
}

TMemoryFile::~TMemoryFile() {
    ::close(FFd);
}

void TMemoryFile::Assign(const std::uint8_t* Data, std::size_t Size) {
    // Truncating first stops a shorter input from keeping the tail of the previous one. pwrite at
    // explicit offsets ignores the descriptor's own position.
    if (::ftruncate(FFd, 0) != 0) {
        std::abort();
    }
    std::size_t done = 0;
    while (done < Size) {
        const ssize_t n = ::pwrite(FFd, Data + done, Size - done, static_cast<off_t>(done));
        // A zero-byte write also aborts; otherwise the loop could spin forever.
        if (n <= 0) {
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

void OpenListTest(const std::string& Path, const std::string& Password) {
    TZipArchiverVesk a;
    a.OnPassword = [&Password](TComponent*, const std::string&, std::string& NewPassword, bool& Skip) {
        // The one password was refused: the entry is skipped, as a user pressing Esc.
        NewPassword = Password;
        // The password was already set, so a prompt means it was refused; a second offer would
        // only repeat it.
        Skip = true;
    };
    a.OnProcessFileFailure = [](TComponent*, const std::string&, TZAProcessOperation, int, int,
                                const std::string&, TZAAction& Action) { Action = fxaIgnore; };
    // Cancelling keeps a spanned archive from waiting for volumes that cannot exist.
    a.OnRequestFirstVolume = [](TComponent*, std::string&, bool& Cancel) { Cancel = true; };
    a.OnRequestLastVolume = [](TComponent*, std::string&, bool& Cancel) { Cancel = true; };
    a.OnRequestMiddleVolume = [](TComponent*, int, std::string&, bool& Cancel) { Cancel = true; };
    a.OnRequestBlankVolume = [](TComponent*, int, std::string&, bool& Cancel) { Cancel = true; };
    a.OnDiskFull = [](TComponent*, int, const std::string&, bool& Cancel) { Cancel = true; };
    a.SetFileName(Path);
    a.SetPassword(Password);
    try {
        a.OpenArchiveWithMode(fmArchiveReadOnly);
        TZAArchiveItem item;
        for (std::int32_t i = 0; i < a.GetItemCount(); ++i) {
            a.GetItemInfo(i, item);
        }
        for (bool found = a.FindFirst("*.*", item, AllEntriesAttr, ""); found; found = a.FindNext(item)) {
        }
        (void)a.GetArchiveComment();
        a.TestItems("*.*", AllEntriesAttr, "");
    } catch (const Exception&) {
        // The engine refused the input with its own error: the expected outcome.
    }
    // Outside the try, so the archive is also closed after a caught engine error.
    a.CloseArchive();
}

void PutLE16(Bytes& Out, std::uint32_t Value) {
    Out.push_back(static_cast<std::uint8_t>(Value));
    Out.push_back(static_cast<std::uint8_t>(Value >> 8));
}

void PutLE32(Bytes& Out, std::uint32_t Value) {
    // For example, 0x04034B50 is written as the bytes 50 4B 03 04.
    PutLE16(Out, Value & 0xFFFF);
    PutLE16(Out, Value >> 16);
}

Bytes WrapEntry(const TEntryFields& Fields, const std::uint8_t* Data, std::size_t Size) {
    const auto compSize = static_cast<std::uint32_t>(Size);
    const bool descriptor = (Fields.Flags & 0x0008) != 0;
    Bytes out;
    // Local header.
    PutLE32(out, 0x04034B50);
    PutLE16(out, 51);
    PutLE16(out, Fields.Flags);
    PutLE16(out, Fields.Method);
    PutLE16(out, Fields.Time);
    PutLE16(out, Fields.Date);
    // With a data descriptor the local header carries zeros, and the real CRC and sizes follow the
    // data.
    PutLE32(out, descriptor ? 0 : Fields.Crc);
    PutLE32(out, descriptor ? 0 : compSize);
    PutLE32(out, descriptor ? 0 : Fields.Size);
    // Name length 1, for the name "f" pushed next.
    PutLE16(out, 1);
    PutLE16(out, static_cast<std::uint32_t>(Fields.Extra.size()));
    out.push_back('f');
    out.insert(out.end(), Fields.Extra.begin(), Fields.Extra.end());
    out.insert(out.end(), Data, Data + Size);
    if (descriptor) {
        PutLE32(out, 0x08074B50);
        PutLE32(out, Fields.Crc);
        PutLE32(out, compSize);
        PutLE32(out, Fields.Size);
    }
    // Central directory.
    const auto dirStart = static_cast<std::uint32_t>(out.size());
    PutLE32(out, 0x02014B50);
    PutLE16(out, 51);
    PutLE16(out, 51);
    PutLE16(out, Fields.Flags);
    PutLE16(out, Fields.Method);
    PutLE16(out, Fields.Time);
    PutLE16(out, Fields.Date);
    PutLE32(out, Fields.Crc);
    PutLE32(out, compSize);
    PutLE32(out, Fields.Size);
    PutLE16(out, 1);
    PutLE16(out, static_cast<std::uint32_t>(Fields.Extra.size()));
    PutLE16(out, 0); // comment
    PutLE16(out, 0); // disk
    PutLE16(out, 0); // internal attributes
    PutLE32(out, 0x20);
    // 0, because the local header is the first thing in out.
    PutLE32(out, 0); // local header offset
    out.push_back('f');
    out.insert(out.end(), Fields.Extra.begin(), Fields.Extra.end());
    const auto dirSize = static_cast<std::uint32_t>(out.size()) - dirStart;
    // End record.
    PutLE32(out, 0x06054B50);
    PutLE16(out, 0);
    PutLE16(out, 0);
    // One entry on this disk and one in total; directory size and start follow, then an empty
    // comment.
    PutLE16(out, 1);
    PutLE16(out, 1);
    PutLE32(out, dirSize);
    PutLE32(out, dirStart);
    PutLE16(out, 0);
    return out;
}

std::uint8_t TInputReader::U8() {
    // Past the end it returns 0 without advancing, so a short input still yields every field.
    return FPos < FSize ? FData[FPos++] : 0;
}

std::uint16_t TInputReader::U16() {
    const std::uint16_t lo = U8();
    // lo is read first, giving the low byte; for example, bytes 34 12 give 0x1234.
    return static_cast<std::uint16_t>(lo | U8() << 8);
}

std::uint32_t TInputReader::U32() {
    const std::uint32_t lo = U16();
    return lo | static_cast<std::uint32_t>(U16()) << 16;
}

} // namespace vesk::fuzz
