// The commit of an update transaction: everything from the first changed entry on
// moves to a tail file, the archive is cut there, and the entries are written again
// (packed anew or copied raw) followed by a new central directory. A failure or a
// cancel puts the archive back byte for byte from the tail file.
//
// The unit holds the commit's steps only. How the tail is saved, where it lies and how it
// is removed is in ZASavedTail.cpp, the record of the finished archive in
// ZAFinishedRecord.cpp, and the decisions that put an interrupted commit back on the next
// open in ZACommitRecovery.cpp: together they had grown past what one unit reads well.
#include "BufFileStrm.h"
#include "JPegEncode.h"
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAExtraFields.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "ZAPackAhead.h"
#include "ZASavedTail.h"
#include "ZipArchiverEx.h"
#include "rtl/Endian.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <utility>

namespace vesk {

namespace {

// Copies Count bytes of the saved tail. A stream copy of 0 bytes would copy the whole
// tail: a folder's header with no extra field and no data has nothing behind it.
void CopyTailBytes(TStream& Archive, TStream& Tail, std::int64_t Count) {
    if (Count > 0) {
        Archive.CopyFrom(Tail, Count);
    }
}

// The first of the entries before Limit whose local header is not masked (Limit when
// all are): one written before its directory was encrypted, or by a program that did
// not mask it. A header that cannot be read is left as it is. Highest grows to the
// largest masked name in front of that entry, so that the names masked after it differ
// from theirs.
std::int32_t FirstClearLocalHeader(TStream& Archive, const TZADirArray& Snap, std::int32_t Limit,
                                   std::uint32_t& Highest) {
    const std::int64_t size = Archive.Size();
    std::uint8_t h[TLocalFileHeader::Size + 8];
    for (std::int32_t i = 0; i < Limit && i < Snap.Count(); ++i) {
        const auto at = static_cast<std::int64_t>(Snap.ItemsPtr(i).LocalOffset());
        if (at < 0 || at + static_cast<std::int64_t>(TLocalFileHeader::Size) > size) {
            continue;
        }
        Archive.SetPosition(at);
        const std::int64_t n = Archive.Read(h, std::min<std::int64_t>(sizeof h, size - at));
        if (n < static_cast<std::int64_t>(TLocalFileHeader::Size) || GetLE32(h) != sigLocalHeader) {
            continue;
        }
        const TLocalFileHeader lh = ReadLocalFileHeader(h, TLocalFileHeader::Size);
        const std::size_t shown =
            std::min<std::size_t>(lh.NameLength, static_cast<std::size_t>(n) - TLocalFileHeader::Size);
        const std::string_view name(reinterpret_cast<const char*>(h + TLocalFileHeader::Size), shown);
        if (lh.NameLength > 8 || !IsMaskedLocalHeader(lh, name)) {
            return i;
        }
        Highest = std::max(Highest, static_cast<std::uint32_t>(std::stoul(std::string(name), nullptr, 16)));
    }
    return Limit;
}

// Operations whose entries keep their data and are copied raw.
bool KeepsData(TZAProcessOperation Op) {
    return Op == poRename || Op == poRenameLF || Op == poChangeComment || Op == poSign || Op == poChangeAttr;
}

bool IsFolderEntry(const TDirItem& E) {
    return (E.ExternalAttr & faDirectory) != 0 || (!E.Name.empty() && E.Name.back() == '/');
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
    // The names' key follows the commit: the key a commit encrypts the names with is
    // theirs once the archive is written under its name, and a commit that ends
    // otherwise (failed, stopped, aborted) leaves the key the file has. A request to
    // encrypt them that did not reach the file leaves them as the file has them too.
    struct TKeyFollowsCommit {
        std::unique_ptr<TZADirManager>& Dir;
        TZADirManager::TDirectoryKey Before;
        bool Rekey;
        bool FileEncrypted; // as the file has the names
        bool Committed = false;
        ~TKeyFollowsCommit() {
            if (Committed || !Dir) {
                return;
            }
            Dir->PutBackDirectoryKey(Before);
            Dir->LocalHeadersMasked = FileEncrypted;
            if (Rekey) {
                Dir->DirectoryEncrypted = FileEncrypted;
            }
        }
    } keyFollows{FDirManager, FDirManager->DirectoryKey(), FDirManager->DirectoryRekey,
                 FDirManager->LocalHeadersMasked};
    FCommit = TCommitState{};
    FUnansweredFailure.reset();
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
    FStoredCount = 0;
    FAddsFailed = false;
    FCancelled = false;
    FProgressActive = true;
    FCommitBytesTotal = FCommitBytesDone = 0;
    FRunBytesTotal = FRunBytesDone = 0;

    DropOthersAtReplacedPlaces();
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
    // The local headers follow the directory (CopyEntryRaw): all are written again when
    // it turns encrypted or plain, and under an encrypted one every header in front of
    // the first change must be masked already.
    if (FDirManager->DirectoryEncrypted != FDirManager->LocalHeadersMasked) {
        k = 0;
    } else if (FDirManager->DirectoryEncrypted && FSpanningMode == smNone) {
        k = FirstClearLocalHeader(*FArchiveStream, snap, k, FDirManager->MaskedNameCounter);
    }
    FCommit.Operation = firstPending >= 0 ? work.ItemsPtr(firstPending).Operation : poDelete;
    // What the searches passed over is said first, each as a failure of its own: the
    // add did not take all it was given. Abort there leaves the archive as it is.
    const auto notAdded = std::exchange(FNotAdded, {});
    FAddedPlaces.clear();
    // Whether an entry to be added failed and was passed over.
    bool addsFailed = !notAdded.empty();
    // Whether anything besides a folder came of the change: a file written, an entry
    // changed or removed. An add whose every file failed leaves only the folders made to
    // hold them, which are no change anyone asked for: the change fails whole, and the
    // archive stays as it was.
    bool changeMade = false;
    for (const auto& [path, reason] : notAdded) {
        const EZAException e = EZAException::WithText(12, this, reason);
        FCommit.Action = fxaIgnore;
        DoProcessFileFailure(path, poAdd, e.NativeError(), e.ErrorCode(), e.Message(), FCommit.Action);
        if (FCommit.Action == fxaAbort) {
            work.Assign(snap);
            FCancelled = true;
            return;
        }
    }
    try {
        ConfirmRebuiltArchiveChange();
        CheckPasswordsGiven();
    } catch (...) {
        // Nothing was touched: the directory goes back to what the file holds.
        work.Assign(snap);
        throw;
    }
    DoOverallProgress(FCommit.Operation, ppStart, 0.0, FCancelled);
    if (FCancelled) {
        // Nothing was touched: the directory goes back to what the file holds.
        work.Assign(snap);
        return;
    }

    // Declared first, so that it runs after the commit's lock went: a new archive that
    // the commit left without its name is still known for one in use.
    struct TRelockNewArchive {
        TZABaseArchiverEx& A;
        ~TRelockNewArchive() { A.LockNewArchiveTemp(); }
    } relockNewArchive{*this};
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
    try {
        CheckFileSizeLimitFor(cut, archiveSize);
    } catch (...) {
        work.Assign(snap);
        throw;
    }
    if (cut < archiveSize && FSpanningMode == smNone) {
        try {
            CopyTailToTemp(cut, archiveSize);
        } catch (const EWriteError& e) {
            work.Assign(snap);
            RaiseIfWriteRefused(e);
            throw;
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
    // The entries do not bound the workers: a large one is packed in blocks on all of them.
    const int threads = UsableThreads(FPackingThreads, std::numeric_limits<std::int64_t>::max());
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

    bool nothingCame = false;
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
            bool packed = false;
            do {
                FCommit.Action = fxaIgnore;
                written = true;
                TDirItem& e = work.ItemsPtr(i);
                packed = e.Pending && !KeepsData(e.Operation);
                if (packed) {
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
                if (packed) {
                    ++FStoredCount;
                }
                if (const TDirItem& e = work.ItemsPtr(i); e.Pending && (!packed || !IsFolderEntry(e))) {
                    changeMade = true;
                }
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
                addsFailed = true;
                work.Delete(i);
                if (packAheadAt > i) {
                    --packAheadAt;
                }
            } else {
                CopyEntryRaw(i);
                ++i;
            }
        }
        if (addsFailed && !changeMade) {
            // An entry of the archive that is no longer there was removed.
            std::int32_t kept = 0;
            for (std::int32_t j = 0; j < work.Count(); ++j) {
                const TDirItem& e = work.ItemsPtr(j);
                kept += e.Pending && e.Operation == poAdd ? 0 : 1;
            }
            changeMade = kept != snap.Count();
        }
        // Nothing is written of it: neither a directory over the archive, nor a new
        // archive or set that would take its name.
        nothingCame = addsFailed && !changeMade &&
                      (FFileMode != fmArchiveCreate || FNewArchiveUnnamed || !FVolumesBehind.empty());
        if (!FCancelled && FCommit.Action != fxaAbort && !nothingCame) {
            // Before the directory goes, the tail says what the finished archive will be
            // (on disk first): a crash while it is written leaves a cut archive, put
            // back, and one after it an archive that opens as the update's own result.
            FDirManager->WriteDirectory(nullptr, [this](const TBytes& Appended) {
                if (FCommit.TailFile) {
                    // The entries are on disk before a record can vouch for them.
                    if (auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get())) {
                        FileSync(f->Handle());
                    }
                    RecordFinishedArchive(Appended);
                }
            });
            if (FCommit.TailFile) {
                // The new archive is on disk before the saved tail goes.
                if (auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get())) {
                    FileSync(f->Handle());
                }
            }
            CommitStep("directory-written");
            if (FCommit.TailFile) {
                DeleteTailFile();
            }
            // An archive changed in place holds its new directory now; a new one once named.
            keyFollows.Committed = !FNewArchiveUnnamed && FVolumesBehind.empty();
        }
    } catch (const EWriteError& e) {
        RestoreArchive(FailureCauseOf(std::current_exception()));
        RaiseIfWriteRefused(e);
        throw;
    } catch (...) {
        RestoreArchive(FailureCauseOf(std::current_exception()));
        throw;
    }
    FAddsFailed = addsFailed;
    if (!FCancelled && FCommit.Action != fxaAbort && nothingCame) {
        // The failures were said; the archive goes back to what it was, byte for byte,
        // and a new one or a new set never takes its name.
        // A new archive that every entry failed to go into (a full disk, a file-size
        // limit) would be an archive of nothing, or of empty folders, nobody asked for:
        // a file or set of its name stays as it was.
        if (FFileMode == fmArchiveCreate) {
            FNewArchiveCommitFailed = true;
        }
        RestoreArchive();
        return;
    }
    if (!FCancelled && FCommit.Action != fxaAbort && (FNewArchiveReplaces || !FNewArchiveCopyInto.empty()) &&
        work.Count() == 0) {
        // A new archive without any entry never takes the place of the file it was to
        // replace: that file stays as it was, and the archive of nothing goes at the close.
        return;
    }
    if (!FCancelled && FCommit.Action != fxaAbort) {
        FDirManager->LocalHeadersMasked = FDirManager->DirectoryEncrypted;
        // The archive is complete: a cancel asked now comes too late to undo it.
        bool lateCancel = false;
        DoOverallProgress(FCommit.Operation, ppEnd, 100.0, lateCancel);
        if (FOptions->FlushBuffers() || !FCommit.ArchivedSources.empty()) {
            // The archive attribute may only go once the archive is surely on disk.
            if (auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get())) {
                FileSync(f->Handle());
            }
        }
        // A new archive takes its name now that it is whole, before its sources count as
        // archived.
        NameNewArchive();
        keyFollows.Committed = true;
        for (const auto& [source, stamp] : FCommit.ArchivedSources) {
            FileClearArchiveAttr(source, stamp);
        }
        // The archive has a directory of its own again, which counts its entries right.
        FDirManager->Repaired = false;
        FDirManager->CountDiffers = false;
        FDirManager->Unreadable.clear();
        return;
    }
    if (FCommit.Action == fxaAbort && FFileMode == fmArchiveCreate && (FNewArchiveUnnamed || !FVolumesBehind.empty())) {
        // An abort asked for nothing: a new archive or set that never had its name goes,
        // and a file or set of its name stays as it was.
        FNewArchiveCommitFailed = true;
    }
    RestoreArchive();
    if (FCommit.Action == fxaAbort && !FCancelled) {
        if (auto failure = std::exchange(FUnansweredFailure, std::nullopt)) {
            throw EZAException::WithText(failure->first, this, failure->second);
        }
    }
}

void TZABaseArchiverEx::ConfirmRebuiltArchiveChange() {
    if (!DirectoryRebuilt() || FFileMode == fmArchiveCreate) {
        return;
    }
    std::string unreadable;
    for (const std::string& name : FDirManager->Unreadable) {
        unreadable += (unreadable.empty() ? "\"" : ", \"") + name + "\"";
    }
    const std::string question =
        Format(ZARepairQuestion,
               {FFileName, unreadable.empty() ? std::string() : Format(ZARepairUnreadable, {unreadable})});
    const TZAPromptAnswer answer = ZAPrompter().Ask(question, TZAPromptButtons::OkCancel);
    if (answer != TZAPromptAnswer::Ok && answer != TZAPromptAnswer::Yes) {
        throw EZAException::WithText(57, this, Format(ZARepairDeclined, {FFileName}));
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
        if (FileLockWait(f->Handle(), TFileLockKind::Exclusive, FFileName)) {
            Lock.Adopt(f->Handle());
        } else if (errno == ECANCELED) {
            throw EZAException::WithText(19, this, Format(ZAArchiveWaitStopped, {FFileName}));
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
    // A new archive has no name yet: nothing else can have reached it.
    const bool sameName = FNewArchiveUnnamed || (::stat(FFileName.c_str(), &st) == 0 &&
                                                 st.st_dev == now.Device && st.st_ino == now.Inode);
    if (!sameName || !now.Same(FReadIdentity, true)) {
        Lock.Release();
        throw EZAException::WithText(19, this, Format(ZAArchiveChangedSinceRead, {FFileName}));
    }
}

void TZABaseArchiverEx::RaiseIfWriteRefused(const EWriteError& Failure) const {
    const std::string cause = ZAWriteFailureText(Failure.ErrorCode());
    if (!cause.empty()) {
        throw EZAException::WithText(ZAWriteFailedCode, this,
                                     Format(ZAUpdateWriteFailed, {cause, FFileName}));
    }
}

void TZABaseArchiverEx::CheckFileSizeLimitFor(std::int64_t Cut, std::int64_t ArchiveSize) {
    if (FInMemory || FSpanningMode != smNone ||
        dynamic_cast<THandleStream*>(FArchiveStream.get()) == nullptr) {
        return;
    }
    const std::int64_t limit = FileSizeLimit();
    if (limit == std::numeric_limits<std::int64_t>::max()) {
        return;
    }
    // The commit writes from the cut on, and a failure puts the saved bytes back up to
    // the archive's old end: past the limit neither is possible, and a commit begun would
    // leave the archive cut. The saved tail is a file of its own, with its trailer and
    // the record of the finished archive behind the saved bytes.
    std::int64_t tail = 0;
    if (Cut < ArchiveSize) {
        tail = ArchiveSize - Cut + savedtail::TrailerSize + savedtail::FinishedSize +
               static_cast<std::int64_t>(savedtail::RealFilePath(FFileName).size());
    }
    if (ArchiveSize > limit || Cut >= limit || tail > limit) {
        throw EZAException::WithText(ZAWriteFailedCode, this,
                                     Format(ZAUpdateOverFileSizeLimit, {FFileName, ArchiveSize, limit}));
    }
}

std::string TZABaseArchiverEx::FailureCauseOf(const std::exception_ptr& Failure) {
    try {
        std::rethrow_exception(Failure);
    } catch (const EWriteError& e) {
        const std::string cause = ZAWriteFailureText(e.ErrorCode());
        return cause.empty() ? e.Message() : cause;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return {};
}

void TZABaseArchiverEx::RaiseNotPutBack(const std::string& Cause, const std::exception_ptr& RestoreFailure,
                                        const std::string& Saved) {
    const std::string restore = FailureCauseOf(RestoreFailure);
    throw EZAException::WithText(
        ZAWriteFailedCode, this,
        Format(ZAUpdateNotPutBack, {Cause.empty() ? std::string(ZAChangeNotMade) : Cause, FFileName,
                                    restore.empty() ? std::string(ZAWriteFailureUnknown) : restore, Saved}));
}

void TZABaseArchiverEx::RestoreArchive(const std::string& Cause) {
    TZADirArray& work = FDirManager->Directory();
    work.Assign(FDirManager->Snapshot());
    if (FArchiveStream) {
        try {
            if (FCommit.TailFile) {
                FArchiveStream->SetPosition(FCommit.CutPoint);
                FArchiveStream->SetSize(FCommit.CutPoint);
                FCommit.TailFile->SetPosition(0);
                FArchiveStream->CopyFrom(*FCommit.TailFile, FCommit.TailLength);
            } else if (!FVolumesBehind.empty()) {
                // A new split set goes back to its start: the volumes written, which have
                // no names yet, go, and an old set of its name stays as it was.
                DiscardVolumesBehind();
                FArchiveStream.reset();
                FCurrentVolume.Reset();
                FCurrentVolume.SetFirst(true);
                TZAVolumeNumberInfo first = FCurrentVolume;
                OpenVolume(first);
            } else {
                FArchiveStream->SetSize(FCommit.CutPoint);
                FDirManager->WriteDirectory();
            }
        } catch (...) {
            // The tail file stays on disk when it could not be copied back: the next open
            // puts the archive back from it, and the user is told so.
            if (FCommit.TailFile) {
                const std::string saved = FCommit.TailFileName;
                FCommit.TailFile.reset();
                FCommit.TailFileName.clear();
                if (!FInMemory && !saved.empty()) {
                    RaiseNotPutBack(Cause, std::current_exception(), saved);
                }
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

namespace {

// A masked local header dropped the fields that showed the name and the times; once the
// directory is plain again they come back from its copies, in the local form, or peers
// see a local name other than the directory's and extract the times of the DOS stamp.
// Fields the local header still has, or an extra that does not end on a whole field,
// are left as they are.
TBytes WithDirectoryFieldsShown(TBytes Extra, const TDirItem& Entry) {
    std::set<std::uint16_t> present;
    std::size_t p = 0;
    while (p + 4 <= Extra.size()) {
        present.insert(static_cast<std::uint16_t>(Extra[p] | Extra[p + 1] << 8));
        p += 4 + (Extra[p + 2] | static_cast<std::size_t>(Extra[p + 3]) << 8);
    }
    if (p != Extra.size()) {
        return Extra;
    }
    for (const TZAExtraFieldDataBlock& f : Entry.ExtraFields) {
        if ((f.Tag != tagUnicodePath && f.Tag != tagExtendedTimestamp && f.Tag != tagInfoZipUnixTimes &&
             f.Tag != tagNtfs) ||
            !present.insert(f.Tag).second) {
            continue;
        }
        TBytes data = f.Data;
        if (f.Tag == tagExtendedTimestamp) {
            // The directory's copy holds the modification time alone, whatever its flags
            // say of the others; the local form holds every time its flags name.
            if (data.size() < 5 || (data[0] & 1) == 0) {
                continue;
            }
            data.resize(5);
            data[0] = 1;
        }
        if (Extra.size() + 4 + data.size() > 0xFFFF) {
            continue;
        }
        TByteWriter w(Extra);
        w.U16(f.Tag);
        w.U16(static_cast<std::uint16_t>(data.size()));
        Extra.insert(Extra.end(), data.begin(), data.end());
    }
    return Extra;
}

// Puts Size in the uncompressed-size slot of the local Zip64 field, where the field holds
// both sizes as the local form has them: zero hides the size a masked header's own field
// hides, and the entry's size shows it again once the directory is plain.
void SetLocalZip64Size(TBytes& Extra, std::uint64_t Size) {
    for (std::size_t p = 0; p + 4 <= Extra.size();) {
        const std::size_t length = Extra[p + 2] | static_cast<std::size_t>(Extra[p + 3]) << 8;
        if (p + 4 + length > Extra.size()) {
            return;
        }
        if ((Extra[p] | Extra[p + 1] << 8) == tagZip64 && length >= 16) {
            for (std::size_t i = 0; i < 8; ++i) {
                Extra[p + 4 + i] = static_cast<std::uint8_t>(Size >> (8 * i));
            }
            return;
        }
        p += 4 + length;
    }
}

// Whether the local extra fields hold a Zip64 field with both sizes, the local form.
bool HasLocalZip64Sizes(const TBytes& Extra) {
    for (std::size_t p = 0; p + 4 <= Extra.size();) {
        const std::size_t length = Extra[p + 2] | static_cast<std::size_t>(Extra[p + 3]) << 8;
        if (p + 4 + length > Extra.size()) {
            return false;
        }
        if ((Extra[p] | Extra[p + 1] << 8) == tagZip64) {
            return length >= 16;
        }
        p += 4 + length;
    }
    return false;
}

} // namespace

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
    // The local header follows the directory: under an encrypted one it hides the
    // name and the values the directory keeps, whatever the change; once the directory
    // is plain again, a masked header shows them again. A renamed entry gets its new
    // name, with the UTF-8 flag that its directory entry has. A header written again on
    // request follows the directory too: under a plain one it is never masked, which
    // would leave the entry's data to no reader.
    const bool masking = FDirManager->DirectoryEncrypted;
    if (masking) {
        const std::string masked = FDirManager->NextMaskedName();
        name.assign(masked.begin(), masked.end());
        lh = MaskedLocalHeader(lh);
        lh.NameLength = static_cast<std::uint16_t>(name.size());
        // Info-ZIP's copy of the name would show it all the same, and the time fields
        // the times the header hides; the directory keeps them all.
        for (const std::uint16_t tag : {tagUnicodePath, tagExtendedTimestamp, tagInfoZipUnixTimes, tagNtfs}) {
            extra = WithoutExtraField(extra, tag);
        }
        SetLocalZip64Size(extra, 0);
        lh.ExtraLength = static_cast<std::uint16_t>(extra.size());
    } else if ((entry.Pending && entry.Operation == poRename) || FDirManager->LocalHeadersMasked) {
        name = FDirManager->NameBytes(entry);
        lh.NameLength = static_cast<std::uint16_t>(name.size());
        lh.Flags = static_cast<std::uint16_t>((lh.Flags & ~flagUtf8) | (entry.Flags & flagUtf8));
        if (entry.Pending && entry.Operation == poRename) {
            // Info-ZIP's copy of the old name goes with it, as in the directory.
            extra = WithoutExtraField(extra, tagUnicodePath);
            lh.ExtraLength = static_cast<std::uint16_t>(extra.size());
        }
        if (FDirManager->LocalHeadersMasked) {
            extra = WithDirectoryFieldsShown(std::move(extra), entry);
            SetLocalZip64Size(extra, entry.UncompressedSize());
            lh.ExtraLength = static_cast<std::uint16_t>(extra.size());
            lh.Flags &= static_cast<std::uint16_t>(~flagMaskedHeader);
            lh.ModTime = entry.ModTime;
            lh.ModDate = entry.ModDate;
            lh.Crc32 = entry.Crc32;
            // A header whose compressed size lies in its Zip64 field has the
            // uncompressed size there too, in front of it: readers take the field's
            // values in the order the marked sizes come, so both stay marked.
            lh.UncompSize =
                lh.CompSize == Zip64Marker32 && HasLocalZip64Sizes(extra) ? Zip64Marker32 : entry.UncompSize;
        }
    } else if (entry.Pending && (entry.Operation == poChangeComment || entry.Operation == poChangeAttr)) {
        // A comment given in UTF-8 may have set the flag on the entry's unchanged name.
        lh.Flags = static_cast<std::uint16_t>((lh.Flags & ~flagUtf8) | (entry.Flags & flagUtf8));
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
        CopyDataDescriptor(tail, old, extra, masking);
    }
}

// The descriptor behind a copied entry's data goes along with it: streaming readers find
// the data's end and values there. It is the one behind the data whose values are the
// entry's, with or without its signature, in the 4- or the 8-byte form. One that is
// missing or says otherwise (a masked one) is written anew from the directory's values.
// Behind a masked header its CRC and uncompressed size are zero, as the header's are.
void TZABaseArchiverEx::CopyDataDescriptor(TStream& Tail, const TDirItem& Old, const TBytes& LocalExtra,
                                           bool Masked) {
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
                if (Masked) {
                    std::uint8_t* q = d + (signed_ ? 4 : 0);
                    std::fill_n(q, 4, 0);
                    std::fill_n(q + (wide ? 12 : 8), wide ? 8 : 4, 0);
                }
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
    w.U32(Masked ? 0 : Old.Crc32);
    if (zip64) {
        w.U64(comp);
        w.U64(Masked ? 0 : uncomp);
    } else {
        w.U32(static_cast<std::uint32_t>(comp));
        w.U32(Masked ? 0 : static_cast<std::uint32_t>(uncomp));
    }
    FArchiveStream->WriteBuffer(fresh.data(), static_cast<std::int64_t>(fresh.size()));
}

} // namespace vesk
