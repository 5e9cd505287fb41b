// The commit of an update transaction: everything from the first changed entry on
// moves to a tail file, the archive is cut there, and the entries are written again
// (packed anew or copied raw) followed by a new central directory. A failure or a
// cancel puts the archive back byte for byte from the tail file.
#include "BufFileStrm.h"
#include "JPegEncode.h"
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAExtraFields.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "ZAPackAhead.h"
#include "ZipArchiverEx.h"
#include "rtl/Endian.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace vesk {

std::function<void(const char*)> ZACommitStepHook;

namespace {

// A saved tail ends in a trailer: the archive's full path, then the fixed part below.
// The first form of the trailer ("VESKTAIL") did not say which file it belonged to; such
// a tail is never applied.
constexpr std::uint8_t TailMagic[8] = {'V', 'E', 'S', 'K', 'T', 'A', 'I', '2'};
constexpr std::int64_t TrailerSize = 64;
// Bytes checked at each end of what stays of the archive: cheap, and a different or
// rewritten file does not match them.
constexpr std::int64_t CheckWindow = 65536;

struct TTailTrailer {
    std::int64_t Cut = 0, Length = 0;
    std::uint64_t Device = 0, Inode = 0;
    std::int64_t BirthSec = 0;
    std::uint32_t BirthNsec = 0;
    std::uint32_t HeadCrc = 0, EndCrc = 0;
    std::string Path;

    TBytes Encode() const {
        TBytes out;
        TByteWriter w(out);
        w.Bytes(reinterpret_cast<const std::uint8_t*>(Path.data()), Path.size());
        w.Bytes(TailMagic, sizeof TailMagic);
        w.U64(static_cast<std::uint64_t>(Cut));
        w.U64(static_cast<std::uint64_t>(Length));
        w.U64(Device);
        w.U64(Inode);
        w.U64(static_cast<std::uint64_t>(BirthSec));
        w.U32(BirthNsec);
        w.U32(HeadCrc);
        w.U32(EndCrc);
        w.U32(static_cast<std::uint32_t>(Path.size()));
        return out;
    }

    // False unless Tail holds a whole saved tail of this form.
    bool Decode(TStream& Tail) {
        const std::int64_t size = Tail.Size();
        if (size < TrailerSize) {
            return false;
        }
        std::uint8_t t[TrailerSize];
        Tail.SetPosition(size - TrailerSize);
        Tail.ReadBuffer(t, TrailerSize);
        if (std::memcmp(t, TailMagic, sizeof TailMagic) != 0) {
            return false;
        }
        Cut = static_cast<std::int64_t>(GetLE64(t + 8));
        Length = static_cast<std::int64_t>(GetLE64(t + 16));
        Device = GetLE64(t + 24);
        Inode = GetLE64(t + 32);
        BirthSec = static_cast<std::int64_t>(GetLE64(t + 40));
        BirthNsec = GetLE32(t + 48);
        HeadCrc = GetLE32(t + 52);
        EndCrc = GetLE32(t + 56);
        const std::int64_t pathLength = GetLE32(t + 60);
        if (Cut < 0 || Length < 0 || Length > size - TrailerSize - pathLength ||
            Length + pathLength + TrailerSize != size) {
            return false;
        }
        Path.resize(static_cast<std::size_t>(pathLength));
        Tail.SetPosition(Length);
        Tail.ReadBuffer(Path.data(), pathLength);
        return true;
    }
};

// The birth time where the file system keeps one: an inode number that a deleted
// archive gave up and a new file got does not make the new file the archive.
void BirthOf(int Handle, std::int64_t& Sec, std::uint32_t& Nsec) {
    struct statx sx {};
    Sec = 0;
    Nsec = 0;
    if (::statx(Handle, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
        Sec = sx.stx_btime.tv_sec;
        Nsec = sx.stx_btime.tv_nsec;
    }
}

std::uint32_t CrcOf(TStream& Stream, std::int64_t From, std::int64_t Count) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(Count));
    Stream.SetPosition(From);
    Stream.ReadBuffer(data.data(), Count);
    return static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(Count)));
}

enum class TTailState {
    OtherFile,   // not the file the tail was saved from, or changed since
    Interrupted, // that file, cut: the tail goes back
    Complete,    // that file, whole again: only the tail is left to go
};

TTailState StateOf(TFileStream& Archive, TStream& Tail, const TTailTrailer& T) {
    struct stat st {};
    if (::fstat(Archive.Handle(), &st) != 0 || st.st_dev != T.Device || st.st_ino != T.Inode) {
        return TTailState::OtherFile;
    }
    std::int64_t birthSec = 0;
    std::uint32_t birthNsec = 0;
    BirthOf(Archive.Handle(), birthSec, birthNsec);
    if ((T.BirthSec != 0 || T.BirthNsec != 0) && (birthSec != T.BirthSec || birthNsec != T.BirthNsec)) {
        return TTailState::OtherFile;
    }
    const std::int64_t size = st.st_size;
    const std::int64_t window = std::min(T.Cut, CheckWindow);
    if (size < T.Cut || CrcOf(Archive, 0, window) != T.HeadCrc ||
        CrcOf(Archive, T.Cut - window, window) != T.EndCrc) {
        return TTailState::OtherFile;
    }
    if (size != T.Cut + T.Length) {
        return TTailState::Interrupted;
    }
    // As long as the tail: put back already when its bytes are the tail's.
    std::vector<std::uint8_t> a(1 << 16), b(1 << 16);
    Archive.SetPosition(T.Cut);
    Tail.SetPosition(0);
    for (std::int64_t left = T.Length; left > 0;) {
        const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(a.size()));
        Archive.ReadBuffer(a.data(), n);
        Tail.ReadBuffer(b.data(), n);
        if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n)) != 0) {
            return TTailState::Interrupted;
        }
        left -= n;
    }
    return TTailState::Complete;
}

// The per-user folder of saved tails whose archive's folder took no new file.
std::string RecoveryFolder() {
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        state = std::string(home) + "/.local/state";
    } else {
        return {};
    }
    return state + "/Vesk/recovery";
}

// The archive's full path with its folder's links resolved: one archive, one name.
std::string FullArchivePath(const std::string& Archive) {
    const std::string full = ExpandFileName(Archive);
    const std::string folder = ExtractFilePath(full);
    char buf[PATH_MAX];
    if (!folder.empty() && ::realpath(folder.c_str(), buf) != nullptr) {
        return IncludeTrailingPathDelimiter(buf) + ExtractFileName(full);
    }
    return full;
}

bool SyncFolderOf(const std::string& File) {
    const std::string folder = ExtractFilePath(ExpandFileName(File));
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = FileSync(fd);
    ::close(fd);
    return ok;
}

// Copies Count bytes of the saved tail. A stream copy of 0 bytes would copy the whole
// tail: a folder's header with no extra field and no data has nothing behind it.
void CopyTailBytes(TStream& Archive, TStream& Tail, std::int64_t Count) {
    if (Count > 0) {
        Archive.CopyFrom(Tail, Count);
    }
}

// Operations whose entries keep their data and are copied raw.
bool KeepsData(TZAProcessOperation Op) {
    return Op == poRename || Op == poRenameLF || Op == poChangeComment || Op == poSign || Op == poChangeAttr;
}

// Entries queued for the workers ahead of the commit, per thread: enough that the
// workers find work among small files while the commit waits for a large one. What they
// pack is bounded by the budget of bytes.
constexpr std::size_t PackAheadWindowPerThread = 512;

} // namespace

TZABaseArchiverEx::TCommitState::TCommitState() = default;
TZABaseArchiverEx::TCommitState::~TCommitState() = default;
TZABaseArchiverEx::TCommitState::TCommitState(TCommitState&&) noexcept = default;
TZABaseArchiverEx::TCommitState&
TZABaseArchiverEx::TCommitState::operator=(TCommitState&&) noexcept = default;

bool TZABaseArchiverEx::PackAheadSpec(const TDirItem&, TPackAheadSpec&) {
    return false;
}

void TZABaseArchiverEx::ArchiverUpdateEngine() {
    if (FUpdateLevel <= 0) {
        return;
    }
    FUpdateLevel = 0;
    if (!FDirManager || !FArchiveStream) {
        return;
    }
    FCommit = TCommitState{};
    // Once written, or given up, the entries need their passwords no more: each lets its
    // share go, so that a cleared password is wiped without waiting for the close.
    struct TDropPasswords {
        TZADirManager& M;
        ~TDropPasswords() {
            for (TZADirArray* d : {&M.Directory(), &M.Snapshot()}) {
                for (std::int32_t i = 0; i < d->Count(); ++i) {
                    d->ItemsPtr(i).SetPassword(nullptr);
                }
            }
        }
    } dropPasswords{*FDirManager};
    [[maybe_unused]] const TLargeBlockRun largeBlocks;
    FProcessedCount = 0;
    FTotalCount = 0;
    FCancelled = false;
    FProgressActive = true;
    FCommitBytesTotal = FCommitBytesDone = 0;
    FRunBytesTotal = FRunBytesDone = 0;

    TZADirArray& work = FDirManager->Directory();
    TZADirArray& snap = FDirManager->Snapshot();
    std::int32_t firstPending = -1;
    for (std::int32_t i = 0; i < work.Count(); ++i) {
        const TDirItem& e = work.ItemsPtr(i);
        if (e.Pending) {
            FCommitBytesTotal += static_cast<std::int64_t>(e.UncompressedSize());
            ++FTotalCount;
            if (firstPending < 0) {
                firstPending = i;
            }
        }
    }
    // The first entry that differs from the archive as it is.
    std::int32_t k = 0;
    while (k < work.Count() && k < snap.Count() && snap.ItemsPtr(k).Name == work.ItemsPtr(k).Name &&
           !work.ItemsPtr(k).Pending) {
        ++k;
    }
    FCommit.Operation = firstPending >= 0 ? work.ItemsPtr(firstPending).Operation : poDelete;
    DoOverallProgress(FCommit.Operation, ppStart, 0.0, FCancelled);
    if (FCancelled) {
        // Nothing was touched: the directory goes back to what the file holds.
        work.Assign(snap);
        return;
    }

    // No other Vesk process reads or changes the archive until the commit is done, and
    // the commit writes from a directory that is still the archive's. The hold ends with
    // the commit, however it ends, and what the file is then is what it was read as.
    TFileLockGuard commitLock;
    const TKeepIdentity keepIdentity{*this, commitLock};
    try {
        LockArchiveForCommit(commitLock);
    } catch (...) {
        work.Assign(snap);
        throw;
    }

    // The tail: the entries from k on, or at least the old directory and end records,
    // so that the archive can always be put back exactly as it was.
    std::int64_t cut;
    if (k < snap.Count()) {
        cut = static_cast<std::int64_t>(snap.ItemsPtr(k).LocalOffset());
    } else if (snap.Count() > 0) {
        cut = static_cast<std::int64_t>(FDirManager->DirectoryStart);
    } else {
        cut = static_cast<std::int64_t>(FDirManager->ArchiveStart);
    }
    const std::int64_t archiveSize = FArchiveStream->Size();
    if (cut < 0 || cut > archiveSize) {
        cut = archiveSize;
    }
    if (cut < archiveSize && FSpanningMode == smNone) {
        try {
            CopyTailToTemp(cut, archiveSize);
        } catch (...) {
            // Nothing was cut: the directory goes back to what the file holds.
            work.Assign(snap);
            throw;
        }
    }
    FCommit.CutPoint = cut;
    try {
        CommitStep("tail-saved");
    } catch (...) {
        // Nothing was cut yet: only the saved tail goes.
        if (FCommit.TailFile) {
            DeleteTailFile();
        }
        throw;
    }

    // The workers stop with the commit, however it ends.
    struct TStopPackAhead {
        std::unique_ptr<TPackAhead>& Pool;
        ~TStopPackAhead() { Pool.reset(); }
    } stopPackAhead{FCommit.PackAhead};
    const int threads = FPackingThreads > 0 ? FPackingThreads : PackingThreadsAvailable();
    std::int32_t packAheadAt = k; // the next working entry to consider for the workers
    const std::size_t packAheadWindow = PackAheadWindowPerThread * static_cast<std::size_t>(threads);
    const auto feedPackAhead = [&](std::int32_t From) {
        packAheadAt = std::max(packAheadAt, From);
        while (packAheadAt < work.Count()) {
            TPackAheadSpec spec;
            if (PackAheadSpec(work.ItemsPtr(packAheadAt), spec)) {
                if (!FCommit.PackAhead) {
                    FCommit.PackAhead = std::make_unique<TPackAhead>(threads, TPackAhead::BudgetFor(threads));
                }
                if (FCommit.PackAhead->Waiting() >= packAheadWindow) {
                    break;
                }
                FCommit.PackAhead->Add(std::move(spec));
            }
            ++packAheadAt;
        }
    };

    try {
        FArchiveStream->SetPosition(cut);
        FArchiveStream->SetSize(cut);
        CommitStep("archive-cut");
        FCommit.Action = fxaIgnore;
        if (FSpanningMode == smNone) {
            FCurrentVolume.SetFirst(true);
        }

        std::int32_t i = k;
        while (i < work.Count() && !FCancelled) {
            if (threads > 1) {
                feedPackAhead(i);
            }
            bool written = true;
            do {
                FCommit.Action = fxaIgnore;
                written = true;
                TDirItem& e = work.ItemsPtr(i);
                if (e.Pending && !KeepsData(e.Operation)) {
                    written = StoreEntry(i);
                } else {
                    CopyEntryRaw(i);
                }
            } while (FCommit.Action == fxaRetry);
            if (FCommit.Action == fxaAbort || FCancelled) {
                break;
            }
            if (written) {
                ++FProcessedCount;
                ++i;
                CommitStep("entry-written");
                if (FTotalCount == 0 && archiveSize > cut) {
                    // Only deletions: copying the entries behind them back is all the
                    // work, and how far it got is the progress (a cancel puts the
                    // archive back as it was).
                    const double done = static_cast<double>(FArchiveStream->Position() - cut);
                    DoOverallProgress(FCommit.Operation, ppProcess,
                                      std::min(100.0, done * 100.0 / static_cast<double>(archiveSize - cut)),
                                      FCancelled);
                }
            } else if (work.ItemsPtr(i).Operation == poAdd) {
                work.Delete(i);
                if (packAheadAt > i) {
                    --packAheadAt;
                }
            } else {
                CopyEntryRaw(i);
                ++i;
            }
        }
        if (!FCancelled && FCommit.Action != fxaAbort) {
            FDirManager->WriteDirectory();
            CommitStep("directory-written");
            if (FCommit.TailFile) {
                // The new archive is on disk before the saved tail goes.
                if (auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get())) {
                    FileSync(f->Handle());
                }
                DeleteTailFile();
            }
        }
    } catch (...) {
        RestoreArchive();
        throw;
    }
    if (!FCancelled && FCommit.Action != fxaAbort) {
        // The archive is complete: a cancel asked now comes too late to undo it.
        bool lateCancel = false;
        DoOverallProgress(FCommit.Operation, ppEnd, 100.0, lateCancel);
        if (FOptions->FlushBuffers() || !FCommit.ArchivedSources.empty()) {
            // The archive attribute may only go once the archive is surely on disk.
            if (auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get())) {
                FileSync(f->Handle());
            }
        }
        for (const auto& [source, stamp] : FCommit.ArchivedSources) {
            FileClearArchiveAttr(source, stamp);
        }
        return;
    }
    RestoreArchive();
}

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

TZABaseArchiverEx::TKeepIdentity::~TKeepIdentity() {
    if (Lock.Held()) {
        A.FReadIdentity = A.ArchiveIdentity();
    }
}

void TZABaseArchiverEx::LockArchiveForCommit(TFileLockGuard& Lock) {
    auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get());
    if (FInMemory || FSpanningMode != smNone || f == nullptr) {
        return;
    }
    switch (FileLockTry(f->Handle(), TFileLockKind::Exclusive)) {
    case TFileLockResult::Locked:
        Lock.Adopt(f->Handle());
        break;
    case TFileLockResult::HeldByWriter:
        throw EZAException::WithText(19, this, Format(ZAArchiveInUse, {FFileName}));
    case TFileLockResult::HeldByReader:
        // Readers hold the archive only while they read its directory.
        if (FileLockWait(f->Handle(), TFileLockKind::Exclusive)) {
            Lock.Adopt(f->Handle());
        } else {
            throw EZAException::WithText(19, this, Format(ZAArchiveInUse, {FFileName}));
        }
        break;
    case TFileLockResult::Failed:
        // A file system without locks: the commit goes on as it always did.
        break;
    }
    if (!FReadIdentity.Known) {
        return;
    }
    const TArchiveIdentity now = ArchiveIdentity();
    struct stat st {};
    const bool sameName = ::stat(FFileName.c_str(), &st) == 0 && st.st_dev == now.Device && st.st_ino == now.Inode;
    if (!sameName || now.Device != FReadIdentity.Device || now.Inode != FReadIdentity.Inode ||
        now.Size != FReadIdentity.Size || now.MTimeSec != FReadIdentity.MTimeSec ||
        now.MTimeNsec != FReadIdentity.MTimeNsec || now.CTimeSec != FReadIdentity.CTimeSec ||
        now.CTimeNsec != FReadIdentity.CTimeNsec) {
        Lock.Release();
        throw EZAException::WithText(19, this, Format(ZAArchiveChangedSinceRead, {FFileName}));
    }
}

void TZABaseArchiverEx::RestoreArchive() {
    TZADirArray& work = FDirManager->Directory();
    work.Assign(FDirManager->Snapshot());
    if (FArchiveStream) {
        try {
            if (FCommit.TailFile) {
                FArchiveStream->SetPosition(FCommit.CutPoint);
                FArchiveStream->SetSize(FCommit.CutPoint);
                FCommit.TailFile->SetPosition(0);
                FArchiveStream->CopyFrom(*FCommit.TailFile, FCommit.TailLength);
            } else {
                FArchiveStream->SetSize(FCommit.CutPoint);
                FDirManager->WriteDirectory();
            }
        } catch (...) {
            // The tail file stays on disk when it could not be copied back.
            if (FCommit.TailFile) {
                FCommit.TailFile.reset();
                FCommit.TailFileName.clear();
            }
            throw;
        }
    }
    if (FCommit.TailFile) {
        if (auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get())) {
            FileSync(f->Handle());
        }
        DeleteTailFile();
    }
}

void TZABaseArchiverEx::CommitStep(const char* Step) {
    if (ZACommitStepHook) {
        ZACommitStepHook(Step);
    }
}

std::string TZABaseArchiverEx::TailFileNameOf(const std::string& Archive) {
    return Archive + ".vesk-tail";
}

std::string TZABaseArchiverEx::RecoveryTailFileNameOf(const std::string& Archive) {
    const std::string folder = RecoveryFolder();
    if (folder.empty()) {
        return {};
    }
    const std::string path = FullArchivePath(Archive);
    std::uint64_t hash = 14695981039346656037ULL; // FNV-1a
    for (const unsigned char c : path) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    char name[40];
    std::snprintf(name, sizeof name, "%016llx.vesk-tail", static_cast<unsigned long long>(hash));
    return folder + "/" + name;
}

// The tail is saved with a trailer that says which file it belongs to, in which state,
// and is on disk before the archive is cut: after a crash the next open puts it back,
// and only into that file. It lies beside the archive or, where the folder takes no new
// file, in the user's recovery folder, where the next open looks too; without either
// the update does not start. A memory archive needs no protection and gets a temporary
// file.
void TZABaseArchiverEx::CopyTailToTemp(std::int64_t Cut, std::int64_t ArchiveSize) {
    std::unique_ptr<TbfsBufferedFileStream> tail;
    auto* archive = dynamic_cast<THandleStream*>(FArchiveStream.get());
    const bool journal = !FInMemory && archive != nullptr;
    if (journal) {
        std::string reason;
        const std::string beside = TailFileNameOf(FFileName);
        const std::string recovery = RecoveryTailFileNameOf(FFileName);
        for (const std::string& name : {beside, recovery}) {
            if (name.empty()) {
                continue;
            }
            try {
                if (name == recovery) {
                    const std::string folder = RecoveryFolder();
                    ForceDirectories(folder);
                    ::chmod(folder.c_str(), 0700);
                }
                tail = std::make_unique<TbfsBufferedFileStream>(name, fmCreate);
                // The saved bytes are the archive's: no one else may read them.
                ::fchmod(tail->Handle(), S_IRUSR | S_IWUSR);
                FCommit.TailFileName = name;
                break;
            } catch (const Exception& e) {
                reason = e.Message();
            }
        }
        if (!tail) {
            throw EZAException::WithText(9, this, Format(ZANoRecoveryFile, {FFileName, RecoveryFolder(), reason}));
        }
    } else {
        FCommit.TailFileName = TempFileName();
        tail = std::make_unique<TbfsBufferedFileStream>(FCommit.TailFileName, fmCreate);
    }
    try {
        FArchiveStream->SetPosition(Cut);
        tail->CopyFrom(*FArchiveStream, ArchiveSize - Cut);
        FCommit.TailLength = ArchiveSize - Cut;
        if (journal) {
            struct stat st {};
            if (::fstat(archive->Handle(), &st) != 0) {
                throw EZAException(23, this, {FCommit.TailFileName});
            }
            TTailTrailer t;
            t.Cut = Cut;
            t.Length = ArchiveSize - Cut;
            t.Device = st.st_dev;
            t.Inode = st.st_ino;
            BirthOf(archive->Handle(), t.BirthSec, t.BirthNsec);
            const std::int64_t window = std::min(Cut, CheckWindow);
            t.HeadCrc = CrcOf(*FArchiveStream, 0, window);
            t.EndCrc = CrcOf(*FArchiveStream, Cut - window, window);
            t.Path = FullArchivePath(FFileName);
            const TBytes trailer = t.Encode();
            tail->WriteBuffer(trailer.data(), static_cast<std::int64_t>(trailer.size()));
        }
        tail->Flush();
        if (journal && (!FileSync(tail->Handle()) || !SyncFolderOf(FCommit.TailFileName))) {
            throw EZAException(23, this, {FCommit.TailFileName});
        }
    } catch (...) {
        tail.reset();
        DeleteFile(FCommit.TailFileName);
        FCommit.TailFileName.clear();
        throw;
    }
    FCommit.TailFile = std::move(tail);
}

void TZABaseArchiverEx::DeleteTailFile() {
    FCommit.TailFile.reset();
    DeleteFile(FCommit.TailFileName);
    FCommit.TailFileName.clear();
}

bool TZABaseArchiverEx::RecoverInterruptedCommit() {
    if (FInMemory || !FileExists(FFileName)) {
        return false;
    }
    std::vector<std::string> names;
    for (const std::string& name : {TailFileNameOf(FFileName), RecoveryTailFileNameOf(FFileName)}) {
        if (!name.empty() && FileExists(name)) {
            names.push_back(name);
        }
    }
    if (names.empty()) {
        return false;
    }
    std::unique_ptr<TFileStream> archive;
    bool writable = true;
    try {
        archive = std::make_unique<TFileStream>(FFileName, fmOpenReadWrite);
    } catch (const Exception&) {
        writable = false;
        try {
            archive = std::make_unique<TFileStream>(FFileName, fmOpenRead);
        } catch (const Exception&) {
            return false;
        }
    }
    // A commit of another process holds the archive until it is done and its saved
    // tail is gone: that tail is not ours to apply.
    TFileLockGuard lock;
    if (FileLockWait(archive->Handle(), TFileLockKind::Exclusive)) {
        lock.Adopt(archive->Handle());
    } else if (errno == EDEADLK) {
        throw EZAException::WithText(19, this, Format(ZAArchiveInUse, {FFileName}));
    }
    const std::string path = FullArchivePath(FFileName);
    bool recovered = false;
    for (const std::string& name : names) {
        std::unique_ptr<TFileStream> tail;
        TTailTrailer t;
        try {
            if (!FileExists(name)) {
                continue; // the commit that held the lock is complete
            }
            tail = std::make_unique<TFileStream>(name, fmOpenRead);
            if (!t.Decode(*tail) || (!t.Path.empty() && t.Path != path)) {
                // Not a whole saved tail: the archive was never cut for it.
                continue;
            }
        } catch (const Exception&) {
            continue;
        }
        const TTailState state = StateOf(*archive, *tail, t);
        if (state == TTailState::OtherFile) {
            throw EZAException::WithText(12, this, Format(ZARecoveryMismatch, {FFileName, name}));
        }
        if (state == TTailState::Interrupted) {
            try {
                if (!writable) {
                    throw Exception(SysErrorMessage(EACCES));
                }
                archive->SetSize(t.Cut);
                archive->SetPosition(t.Cut);
                tail->SetPosition(0);
                archive->CopyFrom(*tail, t.Length);
                if (!FileSync(archive->Handle())) {
                    throw Exception(SysErrorMessage(errno));
                }
            } catch (const Exception& e) {
                throw EZAException::WithText(12, this, Format(ZARecoveryFailed, {FFileName, e.Message(), name}));
            }
            recovered = true;
        }
        // Put back now, or before: the saved tail has done its work.
        tail.reset();
        DeleteFile(name);
        SyncFolderOf(name);
    }
    return recovered;
}

void TZABaseArchiverEx::CopyEntryRaw(std::int32_t Index) {
    TZADirArray& work = FDirManager->Directory();
    TZADirArray& snap = FDirManager->Snapshot();
    TDirItem& w = work.ItemsPtr(Index);
    // The entry's own bytes, by position: names may repeat or differ only in case.
    const std::int32_t j = w.SnapshotIndex;
    if (j < 0 || j >= snap.Count()) {
        throw EZAException(7, this);
    }
    const TDirItem& old = snap.ItemsPtr(j);
    if (w.Operation == poUpdate || w.Operation == poEncrypt) {
        work.SetItem(Index, old);
    }
    TDirItem& entry = work.ItemsPtr(Index);
    if (!FCommit.TailFile) {
        throw EZAException(7, this);
    }
    TStream& tail = *FCommit.TailFile;
    tail.SetPosition(static_cast<std::int64_t>(old.LocalOffset()) - FCommit.CutPoint);
    const std::int64_t dataLength = static_cast<std::int64_t>(old.CompressedSize());

    const std::int64_t pos = FArchiveStream->Position();
    if (pos >= static_cast<std::int64_t>(Zip64Marker32)) {
        entry.NeedsZip64 = true;
        entry.LocalHeaderOffset = Zip64Marker32;
        entry.Zip64().LocalHeaderOffset = static_cast<std::uint64_t>(pos);
    } else {
        entry.LocalHeaderOffset = static_cast<std::uint32_t>(pos);
    }
    std::uint8_t h[TLocalFileHeader::Size];
    tail.ReadBuffer(h, sizeof h);
    TLocalFileHeader lh = ReadLocalFileHeader(h, sizeof h);
    TBytes name(lh.NameLength);
    TBytes extra(lh.ExtraLength);
    tail.ReadBuffer(name.data(), static_cast<std::int64_t>(name.size()));
    tail.ReadBuffer(extra.data(), static_cast<std::int64_t>(extra.size()));
    if (entry.Pending && (entry.Operation == poRename || entry.Operation == poRenameLF)) {
        const std::string localName =
            entry.Operation == poRenameLF ? FDirManager->NextMaskedName() : entry.Name.str();
        name = EncodeName(entry.UTF8, localName);
        if (!entry.UTF8 && FOptions->OEMFileNames()) {
            name = AnsiToOemName(std::move(name));
        }
        lh.NameLength = static_cast<std::uint16_t>(name.size());
        lh.Flags |= entry.Flags & flagUtf8; // a new name that needs UTF-8 says so
    }
    // The header goes out as it was, flags included: a traditionally encrypted entry's
    // password check compares the time's high byte when the descriptor flag is set and
    // the CRC's without it, so clearing the flag would lock every reader out.
    TBytes out;
    WriteRecord(out, lh);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), extra.begin(), extra.end());
    FArchiveStream->WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
    CopyTailBytes(*FArchiveStream, tail, dataLength);
    if ((lh.Flags & flagDataDescriptor) != 0) {
        CopyDataDescriptor(tail, old, extra);
    }
}

// The descriptor behind a copied entry's data goes along with it: streaming readers find
// the data's end and values there. It is the one behind the data whose values are the
// entry's, with or without its signature, in the 4- or the 8-byte form. One that is
// missing or says otherwise is written anew from the directory's values.
void TZABaseArchiverEx::CopyDataDescriptor(TStream& Tail, const TDirItem& Old, const TBytes& LocalExtra) {
    const std::uint64_t comp = Old.CompressedSize();
    const std::uint64_t uncomp = Old.UncompressedSize();
    std::uint8_t d[24] = {};
    const std::int64_t avail = std::min<std::int64_t>(sizeof d, FCommit.TailLength - Tail.Position());
    if (avail > 0) {
        Tail.ReadBuffer(d, avail);
    }
    const bool signature = avail >= 4 && GetLE32(d) == sigDataDescriptor;
    for (const bool signed_ : {signature, false}) {
        const std::uint8_t* p = d + (signed_ ? 4 : 0);
        for (const bool wide : {false, true}) {
            const std::int64_t length = (signed_ ? 4 : 0) + (wide ? 20 : 12);
            if (length > avail) {
                continue;
            }
            const std::uint64_t c = wide ? GetLE64(p + 4) : GetLE32(p + 4);
            const std::uint64_t u = wide ? GetLE64(p + 12) : GetLE32(p + 8);
            if (GetLE32(p) == Old.Crc32 && c == comp && u == uncomp) {
                FArchiveStream->WriteBuffer(d, length);
                return;
            }
        }
    }
    bool zip64 = comp >= Zip64Marker32 || uncomp >= Zip64Marker32;
    for (const auto& b : SplitExtraFields(LocalExtra.data(), LocalExtra.size())) {
        zip64 = zip64 || b.Tag == tagZip64;
    }
    TBytes fresh;
    TByteWriter w(fresh);
    w.U32(sigDataDescriptor);
    w.U32(Old.Crc32);
    if (zip64) {
        w.U64(comp);
        w.U64(uncomp);
    } else {
        w.U32(static_cast<std::uint32_t>(comp));
        w.U32(static_cast<std::uint32_t>(uncomp));
    }
    FArchiveStream->WriteBuffer(fresh.data(), static_cast<std::int64_t>(fresh.size()));
}

} // namespace vesk
