// What the archive file is (its device, inode, size and times) and whether it is still
// the file that was read. Its own unit: the commit, the item operations and the naming
// of a new archive all ask it, and none of them should reach into another for it.
#include "ZAException.h"
#include "ZAMessages.h"
#include "ZipArchiverEx.h"

#include <cerrno>
#include <sys/stat.h>

namespace vesk {

TZABaseArchiverEx::TArchiveIdentity TZABaseArchiverEx::ArchiveIdentity() {
    TArchiveIdentity id;
    auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get());
    struct stat st {};
    if (FInMemory || FSpanningMode != smNone || f == nullptr || ::fstat(f->Handle(), &st) != 0) {
        return id;
    }
    id.Known = true;
    id.Device = st.st_dev;
    id.Inode = st.st_ino;
    id.Size = st.st_size;
    id.MTimeSec = st.st_mtim.tv_sec;
    id.MTimeNsec = st.st_mtim.tv_nsec;
    id.CTimeSec = st.st_ctim.tv_sec;
    id.CTimeNsec = st.st_ctim.tv_nsec;
    return id;
}

void TZABaseArchiverEx::CheckUnchangedSinceRead() {
    if (!FReadIdentity.Known) {
        return;
    }
    const TArchiveIdentity now = ArchiveIdentity();
    // The status change time is left out here: reading never moves it, and a change of
    // rights alone leaves the entries where the directory says.
    if (now.Known && !now.Same(FReadIdentity, false)) {
        throw EZAException::WithText(19, this, Format(ZAArchiveChangedSinceListed, {FFileName}));
    }
}

TZABaseArchiverEx::TArchiveOnDisk TZABaseArchiverEx::ArchiveOnDisk() const {
    if (!FIsOpen || !FReadIdentity.Known) {
        return TArchiveOnDisk::Unknown;
    }
    if (FNewArchiveUnnamed) {
        return TArchiveOnDisk::Unchanged; // a new archive, not given its name yet
    }
    struct stat st {};
    if (::stat(FFileName.c_str(), &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? TArchiveOnDisk::Gone : TArchiveOnDisk::Unknown;
    }
    if (st.st_dev != FReadIdentity.Device || st.st_ino != FReadIdentity.Inode) {
        return TArchiveOnDisk::Replaced;
    }
    if (st.st_size != FReadIdentity.Size || st.st_mtim.tv_sec != FReadIdentity.MTimeSec ||
        st.st_mtim.tv_nsec != FReadIdentity.MTimeNsec) {
        return TArchiveOnDisk::ChangedInPlace;
    }
    return TArchiveOnDisk::Unchanged;
}

TZABaseArchiverEx::TKeepIdentity::~TKeepIdentity() {
    if (Lock.Held()) {
        A.FReadIdentity = A.ArchiveIdentity();
    }
}

} // namespace vesk
