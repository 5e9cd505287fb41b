// The commit of an update transaction: everything from the first changed entry on
// moves to a tail file, the archive is cut there, and the entries are written again
// (packed anew or copied raw) followed by a new central directory. A failure or a
// cancel puts the archive back byte for byte from the tail file.
#include "BufFileStrm.h"
#include "JPegEncode.h"
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZANames.h"
#include "ZAPackAhead.h"
#include "ZipArchiverEx.h"
#include "rtl/Endian.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>

#include <unistd.h>

namespace vesk {

std::function<void(const char*)> ZACommitStepHook;

namespace {

constexpr std::uint8_t TailMagic[8] = {'V', 'E', 'S', 'K', 'T', 'A', 'I', 'L'};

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
        CopyTailToTemp(cut, archiveSize);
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

// The tail is saved beside the archive, with a trailer that says where it belongs,
// and is on disk before the archive is cut: after a crash the next open puts it back.
// Where no file can be made beside the archive (a memory archive, a folder without
// write access), a temporary file serves without that protection.
void TZABaseArchiverEx::CopyTailToTemp(std::int64_t Cut, std::int64_t ArchiveSize) {
    std::unique_ptr<TbfsBufferedFileStream> tail;
    bool journal = false;
    if (!FInMemory) {
        try {
            FCommit.TailFileName = TailFileNameOf(FFileName);
            tail = std::make_unique<TbfsBufferedFileStream>(FCommit.TailFileName, fmCreate);
            journal = true;
        } catch (const Exception&) {
            tail.reset();
        }
    }
    if (!tail) {
        FCommit.TailFileName = TempFileName();
        tail = std::make_unique<TbfsBufferedFileStream>(FCommit.TailFileName, fmCreate);
    }
    try {
        FArchiveStream->SetPosition(Cut);
        tail->CopyFrom(*FArchiveStream, ArchiveSize - Cut);
        FCommit.TailLength = ArchiveSize - Cut;
        if (journal) {
            TBytes trailer;
            TByteWriter w(trailer);
            w.Bytes(TailMagic, sizeof TailMagic);
            w.U64(static_cast<std::uint64_t>(Cut));
            w.U64(static_cast<std::uint64_t>(ArchiveSize - Cut));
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
    const std::string name = TailFileNameOf(FFileName);
    if (FInMemory || !FileExists(name) || !FileExists(FFileName)) {
        return false;
    }
    try {
        TFileStream tail(name, fmOpenRead);
        const std::int64_t size = tail.Size();
        constexpr std::int64_t trailerSize = sizeof TailMagic + 16;
        if (size < trailerSize) {
            return false;
        }
        std::uint8_t t[trailerSize];
        tail.SetPosition(size - trailerSize);
        tail.ReadBuffer(t, trailerSize);
        const std::int64_t cut = static_cast<std::int64_t>(GetLE64(t + sizeof TailMagic));
        const std::int64_t length = static_cast<std::int64_t>(GetLE64(t + sizeof TailMagic + 8));
        if (std::memcmp(t, TailMagic, sizeof TailMagic) != 0 || length != size - trailerSize || cut < 0) {
            return false;
        }
        TFileStream archive(FFileName, fmOpenReadWrite);
        archive.SetSize(cut);
        archive.SetPosition(cut);
        tail.SetPosition(0);
        archive.CopyFrom(tail, length);
        if (!FileSync(archive.Handle())) {
            return false;
        }
    } catch (const Exception&) {
        return false;
    }
    DeleteFile(name);
    SyncFolderOf(name);
    return true;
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
    if (lh.Flags & flagDataDescriptor) {
        // The descriptor behind the data is not copied: its values go into the header.
        lh.Flags &= static_cast<std::uint16_t>(~flagDataDescriptor);
        entry.Flags &= static_cast<std::uint16_t>(~flagDataDescriptor);
        lh.Crc32 = old.Crc32;
        lh.CompSize = old.CompSize;
        lh.UncompSize = old.UncompSize;
        TBytes fixed;
        WriteRecord(fixed, lh);
        std::copy(fixed.begin(), fixed.end(), h);
    }
    if (entry.Pending && (entry.Operation == poRename || entry.Operation == poRenameLF)) {
        const std::string localName =
            entry.Operation == poRenameLF ? FDirManager->NextMaskedName() : entry.Name.str();
        TBytes encoded = EncodeName(entry.UTF8, localName);
        if (!entry.UTF8 && FOptions->OEMFileNames()) {
            encoded = AnsiToOemName(std::move(encoded));
        }
        tail.Seek(lh.NameLength, soCurrent);
        lh.NameLength = static_cast<std::uint16_t>(encoded.size());
        lh.Flags |= entry.Flags & flagUtf8; // a new name that needs UTF-8 says so
        TBytes out;
        WriteRecord(out, lh);
        out.insert(out.end(), encoded.begin(), encoded.end());
        FArchiveStream->WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
        CopyTailBytes(*FArchiveStream, tail, lh.ExtraLength + dataLength);
    } else {
        FArchiveStream->WriteBuffer(h, sizeof h);
        CopyTailBytes(*FArchiveStream, tail, lh.NameLength + lh.ExtraLength + dataLength);
    }
}

} // namespace vesk
