// The finished record: once the new directory is written, the commit adds to its saved
// tail a record of what the finished archive is (its size and the CRC-32 of its last
// bytes), so that an archive found whole after a crash is known for the update's own
// result rather than a file another program made whole. Its own unit: the commit writes
// it, the recovery checks it, and both look for it here.
#include "BufFileStrm.h"
#include "ZASavedTail.h"
#include "ZipArchiverEx.h"

#include <algorithm>
#include <unistd.h>
#include <zlib.h>

namespace vesk {

using namespace savedtail;

void TZABaseArchiverEx::RecordFinishedArchive(const TBytes& Appended) {
    auto* archive = dynamic_cast<THandleStream*>(FArchiveStream.get());
    if (FInMemory || archive == nullptr || !FCommit.TailFile) {
        return;
    }
    // Best effort: without the record a crash once the directory is written leaves the
    // tail kept aside instead.
    try {
        const std::int64_t size = FArchiveStream->Size();
        const std::int64_t appended = static_cast<std::int64_t>(Appended.size());
        const std::int64_t finished = size + appended;
        const std::int64_t window = std::min(finished, CheckWindow);
        const std::int64_t from = finished - window;
        std::uint32_t crc = from < size ? CrcOf(*FArchiveStream, from, size - from) : 0;
        const std::int64_t skip = std::max<std::int64_t>(0, from - size);
        crc = static_cast<std::uint32_t>(
            ::crc32(crc, Appended.data() + skip, static_cast<uInt>(appended - skip)));
        TBytes record;
        TByteWriter w(record);
        w.Bytes(FinishedMagic, sizeof FinishedMagic);
        w.U64(static_cast<std::uint64_t>(finished));
        w.U32(crc);
        w.U32(0);
        TStream& tail = *FCommit.TailFile;
        if (auto* b = dynamic_cast<TbfsBufferedFileStream*>(&tail)) {
            // Written past the stream's buffer, and taken back whole when it cannot be
            // written whole (a full disk, a file-size limit lowered meanwhile): a record
            // given up is never tried again when the tail is let go, and a part of one
            // would hide the trailer in front of it.
            b->Flush();
            const std::int64_t at = b->Size();
            const auto length = static_cast<std::size_t>(record.size());
            if (::pwrite(b->Handle(), record.data(), length, at) != static_cast<ssize_t>(length) ||
                !FileSync(b->Handle())) {
                ::ftruncate(b->Handle(), at);
            }
        } else {
            tail.SetPosition(tail.Size());
            tail.WriteBuffer(record.data(), static_cast<std::int64_t>(record.size()));
        }
        FArchiveStream->SetPosition(size);
    } catch (const Exception&) {
    }
    CommitStep("finish-recorded");
}

namespace savedtail {

// Whether the archive, a whole one again, is the very archive the commit that saved the
// tail finished: as long as it said, ending in the bytes it said.
bool IsFinishedResult(TFileStream& Archive, const TTailTrailer& T) {
    if (!T.Finished) {
        return false;
    }
    const std::int64_t size = Archive.Size();
    if (size != T.FinishedLength) {
        return false;
    }
    const std::int64_t window = std::min(size, CheckWindow);
    return CrcOf(Archive, size - window, window) == T.FinishedEndCrc;
}

} // namespace savedtail

} // namespace vesk
