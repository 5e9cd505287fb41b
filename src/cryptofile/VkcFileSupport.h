// The file handling both ".vkc" readers and the writer share: inputs that must be
// regular files, outputs that grow under a temporary name beside their target and
// replace it only once complete and flushed, and deleting a source safely.
#pragma once

#include "qelFileEncryptUtil.h"
#include "rtl/Classes.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>

namespace vesk::vkc {

// A regular file opened for reading. Opening never waits (a FIFO or a device is
// refused with VkcNotRegularFile); other failures raise EFOpenError.
class TVkcInputFile : public THandleStream {
public:
    explicit TVkcInputFile(const std::string& FileName);
    ~TVkcInputFile() override;
    const std::string& FileName() const { return FFileName; }
    // What the file looked like when it was opened: its size and last change.
    const struct stat& Opened() const { return FOpened; }
    // True when the open file still has the size and change time it had when opened.
    bool Unchanged();

private:
    std::string FFileName;
    struct stat FOpened {};
};

// A new file for Target: written under a hidden temporary name in Target's folder,
// put in place by Commit. Until then Target is not touched; destroying an uncommitted
// file deletes the temporary one. Write errors raise VkcWriteFailed with the reason.
// The file gets the permission bits of Like (the mode of the file it comes from) as the
// umask leaves them, with read and write for its owner: a file only its owner could
// read stays so, and execute bits carry over.
class TVkcOutputFile : public THandleStream {
public:
    TVkcOutputFile(const std::string& Target, mode_t Like);
    ~TVkcOutputFile() override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    const std::string& Target() const { return FTarget; }
    const std::string& TempName() const { return FTempName; }

    // The last-write and last-access times of a header (values that are no time are
    // left alone) and its Windows attributes (read-only is applied at Commit).
    void Stamp(TDateTime Written, TDateTime Accessed, std::uint32_t Attributes);
    // Flushes the data to disk, closes, renames over Target and flushes the folder.
    void Commit();
    // Closes and deletes the temporary file; nothing when already committed.
    void Discard() noexcept;

private:
    std::string FTarget;
    std::string FTempName;
    std::uint32_t FAttributes = 0;
    bool FStamped = false;
    bool FCommitted = false;
};

// The time of a date-time value for utimensat; UTIME_OMIT for a value that is no time.
timespec TimeSpecOf(TDateTime Value);

// True when anything (a file, a folder, a link, even a dangling one) has that name.
bool PathEntryExists(const std::string& Path);
// True when both names reach the same file.
bool SameFile(const std::string& A, const std::string& B);
// Deletes a source whose replacement is already in place, then flushes its folder.
bool DeleteSourceFile(const std::string& Path);
// Deletes the source of a run whose new file is in place, unless another program
// replaced or changed it since it was read; records the result.
void DeleteSourceOf(TVkcInputFile& Source, TVkcResult& Result);
// Whether an existing output may be replaced: Overwrite, else the caller's answer to
// the overwrite question, else no.
bool MayReplace(const std::string& OutName, bool Overwrite, const TVkcOptions& Options);

// Key bytes, wiped when they go. Larger than any key: the DES rows of the derivation
// write whole keys whatever length is asked for.
struct TKeyBuffer {
    std::uint8_t Bytes[40] = {};
    TKeyBuffer() = default;
    TKeyBuffer(const TKeyBuffer&) = delete;
    TKeyBuffer& operator=(const TKeyBuffer&) = delete;
    ~TKeyBuffer();
};
// The 32-byte check key of both forms.
void CheckKeyOf(const std::string& Password, TKeyBuffer& Key);

} // namespace vesk::vkc
