// The loop that runs one item operation over the marked entries, the selection
// routines that mark them, and the per-entry steps without a unit of their own.
#include "CodecMemory.h"
#include "JPegEncode.h"
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAFilesBehind.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "ZAPackAhead.h"
#include "ZAUnpackAhead.h"
#include "ZipArchiverEx.h"
#include "rtl/FileInfo.h"
#include "rtl/SafePath.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <dirent.h>
#include <limits>
#include <sys/resource.h>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace vesk {

namespace {

// Entries queued for the workers ahead of an extraction, per thread: enough that the
// workers find work among small files while the extraction writes a large one. What
// they decode is bounded by the budget of bytes.
constexpr std::size_t UnpackAheadWindowPerThread = 512;

// Threads that write the files behind the extracting thread: writing is the kernel's
// work, which a few threads share well.
int FilesBehindThreads(int UnpackThreads) {
    return std::clamp(UnpackThreads / 2, 1, 2);
}

// Files held open behind the extracting thread at once: at most 64, and within the
// process's limit of open descriptors (ulimit -n), which each such file takes one of,
// often its folder another and, when it replaces a file, its lock a third, beside those
// the process holds already and those the extracting thread needs for the folders of
// the path it is at.
std::size_t FilesBehindRoom() {
    return OpenFilesRoom(64, 32, 3);
}

} // namespace

bool TZABaseArchiverEx::UnpackAheadSpec(const TDirItem&, TUnpackAheadSpec&) {
    return false;
}

void TZABaseArchiverEx::SelectByMasks() {
    TZADirArray& dir = FDirManager->Directory();
    dir.ClearMarks();
    TZAArchiveItem item;
    for (bool found = FindFirstByMasks(item); found; found = FindNext(item)) {
        TDirItem& e = dir.ItemsPtr(item.SearchState.ItemIndex);
        e.Selected = !FilteredByArchiveAttribute(e);
    }
}

void TZABaseArchiverEx::SelectByMask(const std::string& Mask, std::int32_t SearchAttr,
                                     const std::string& ExclusionMask) {
    TZADirArray& dir = FDirManager->Directory();
    dir.ClearMarks();
    TZAArchiveItem item;
    for (bool found = FindFirst(Mask, item, SearchAttr, ExclusionMask); found; found = FindNext(item)) {
        TDirItem& e = dir.ItemsPtr(item.SearchState.ItemIndex);
        e.Selected = !FilteredByArchiveAttribute(e);
    }
}

void TZABaseArchiverEx::SelectByStoredName(const std::string& Name, std::int32_t SearchAttr,
                                           const std::string& ExclusionMask) {
    TZADirArray& dir = FDirManager->Directory();
    dir.ClearMarks();
    // Every name passes "*": only the exclusion mask and the attributes decide, as in a
    // search.
    TInternalSearchRec search;
    search.Pattern = "*";
    search.ExcludePattern = ExclusionMask;
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        TDirItem& e = dir.ItemsPtr(i);
        if (std::string_view(e.Name) == Name && AttributesMatch(e.ExternalAttr, SearchAttr) &&
            EntryMatchesSearch(i, search)) {
            e.Selected = !FilteredByArchiveAttribute(e);
        }
    }
}

bool TZABaseArchiverEx::HasEntryNamed(const std::string& Name) const {
    if (!FIsOpen || !FDirManager || Name.empty()) {
        return false;
    }
    const TZADirArray& dir = FDirManager->Directory();
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        if (std::string_view(dir.ItemsPtr(i).Name) == Name) {
            return true;
        }
    }
    return false;
}

namespace {

bool SameStoredName(const std::string& Entry, const std::string& Name) {
    if (Entry == Name) {
        return true;
    }
    // A folder entry is also named without its trailing separator.
    return !Entry.empty() && Entry.back() == '/' && Entry.size() == Name.size() + 1 &&
           Entry.compare(0, Name.size(), Name) == 0;
}

} // namespace

void TZABaseArchiverEx::SelectByNames(const std::vector<std::string>& Names) {
    SelectByIndices(IndicesOfNames(Names));
}

std::vector<std::int32_t> TZABaseArchiverEx::IndicesOfNames(const std::vector<std::string>& Names,
                                                            std::vector<std::string>* Unmatched) const {
    const TZADirArray& dir = FDirManager->Directory();
    const std::unordered_set<std::string_view> wanted(Names.begin(), Names.end());
    // A name an entry has is that entry; it names a folder "d/" only where no entry
    // is named "d" itself. A name that ends in "/" is the folder with all it holds.
    std::unordered_set<std::string_view> held;
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        const std::string_view name = dir.ItemsPtr(i).Name;
        if (wanted.count(name) != 0) {
            held.insert(name);
        }
    }
    // A name no entry has is a folder: its entry and all it holds, as a rename of it
    // moves them all. So is a name that ends in "/", whether its folder has an entry
    // or not.
    std::unordered_set<std::string_view> folders;
    for (const std::string& n : Names) {
        const bool slashed = !n.empty() && n.back() == '/';
        const std::string_view bare = std::string_view(n).substr(0, n.size() - slashed);
        if (!bare.empty() && (slashed || (held.count(n) == 0 && held.count(bare) == 0))) {
            folders.insert(bare);
        }
    }
    // The names that stood for an entry: held ones, and the folders found holding one.
    std::unordered_set<std::string_view> matched;
    const auto inFolder = [&](std::string_view Name) {
        for (auto p = Name.find('/'); p != std::string_view::npos && !folders.empty();
             p = Name.find('/', p + 1)) {
            if (const auto f = folders.find(Name.substr(0, p)); f != folders.end()) {
                matched.insert(*f);
                return true;
            }
        }
        return false;
    };
    std::vector<std::int32_t> indices;
    std::string slashed;
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        const TDirItem& e = dir.ItemsPtr(i);
        const std::string_view name = e.Name;
        // An entry from a DOS or Windows host may name the folder with "\".
        std::string_view place = name;
        if (!folders.empty() && name.find('\\') != std::string_view::npos &&
            BackslashSeparates(e.VersionMadeBy)) {
            slashed.assign(name);
            std::replace(slashed.begin(), slashed.end(), '\\', '/');
            place = slashed;
        }
        if (wanted.count(name) != 0 || inFolder(place)) {
            indices.push_back(i);
        } else if (!name.empty() && name.back() == '/') {
            const std::string_view bare = name.substr(0, name.size() - 1);
            if (wanted.count(bare) != 0 && held.count(bare) == 0) {
                indices.push_back(i);
            }
        }
    }
    if (Unmatched != nullptr) {
        for (const std::string& n : Names) {
            const std::string_view bare =
                std::string_view(n).substr(0, n.size() - (!n.empty() && n.back() == '/'));
            if (held.count(n) == 0 && matched.count(bare) == 0) {
                Unmatched->push_back(n);
            }
        }
    }
    return indices;
}

void TZABaseArchiverEx::SelectFolderContents(const std::string& Name, std::int32_t SearchAttr,
                                             const std::string& ExclusionMask) {
    const std::string folder = ExcludeTrailingPathDelimiter(Name) + "/";
    if (folder.size() < 2) {
        return;
    }
    TZADirArray& dir = FDirManager->Directory();
    TInternalSearchRec search;
    search.Pattern = "*";
    search.ExcludePattern = ExclusionMask;
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        TDirItem& e = dir.ItemsPtr(i);
        // An entry from a DOS or Windows host may name the folder with "\".
        std::string name = e.Name;
        if (BackslashSeparates(e.VersionMadeBy)) {
            std::replace(name.begin(), name.end(), '\\', '/');
        }
        if (name.starts_with(folder) && AttributesMatch(e.ExternalAttr, SearchAttr) &&
            EntryMatchesSearch(i, search)) {
            e.Selected = !FilteredByArchiveAttribute(e);
        }
    }
}

void TZABaseArchiverEx::SelectByIndices(const std::vector<std::int32_t>& Indices) {
    TZADirArray& dir = FDirManager->Directory();
    dir.ClearMarks();
    for (const std::int32_t i : Indices) {
        if (i >= 0 && i < dir.Count()) {
            TDirItem& e = dir.ItemsPtr(i);
            e.Selected = !FilteredByArchiveAttribute(e);
        }
    }
}

bool TZABaseArchiverEx::FindExactName(const std::string& Name, std::int32_t& Index) const {
    const TZADirArray& dir = FDirManager->Directory();
    // A name an entry has is that entry: a folder is found by its name without the
    // separator only where no entry has that name itself (a file "d" beside "d/").
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        if (dir.ItemsPtr(i).Name == Name) {
            Index = i;
            return true;
        }
    }
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        if (SameStoredName(dir.ItemsPtr(i).Name, Name)) {
            Index = i;
            return true;
        }
    }
    Index = -1;
    return false;
}

bool TZABaseArchiverEx::FilteredByArchiveAttribute(const TDirItem& Entry) const {
    if (!ArchiveAttributeOnly || (Entry.Operation != poAdd && Entry.Operation != poUpdate)) {
        return false;
    }
    // A source that cannot be examined counts as having the attribute.
    const std::int32_t attr = FileGetAttr(Entry.SourceFileName());
    return attr != -1 && (attr & static_cast<std::int32_t>(faArchive)) == 0;
}

void TZABaseArchiverEx::SelectUnencrypted() {
    TZADirArray& dir = FDirManager->Directory();
    dir.ClearMarks();
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        TDirItem& e = dir.ItemsPtr(i);
        e.Selected = (e.Flags & flagEncrypted) == 0;
    }
}

void TZABaseArchiverEx::SelectAllIfNone() {
    TZADirArray& dir = FDirManager->Directory();
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        if (dir.ItemsPtr(i).Selected) {
            return;
        }
    }
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        dir.ItemsPtr(i).Selected = true;
    }
}

void TZABaseArchiverEx::DeleteEntry(std::int32_t Index) {
    TZADirArray& dir = FDirManager->Directory();
    if (Index < 0 || Index >= dir.Count()) {
        throw EZAException(21, this);
    }
    if (!InUpdate()) {
        throw EZAException(22, this);
    }
    dir.Delete(Index);
}

void TZABaseArchiverEx::MarkForEncryption(std::int32_t Index) {
    TZADirArray& dir = FDirManager->Directory();
    if (Index < 0 || Index >= dir.Count()) {
        throw EZAException(24, this);
    }
    if (!InUpdate()) {
        throw EZAException(25, this);
    }
    TDirItem& e = dir.ItemsPtr(Index);
    e.Pending = true;
    e.SetPassword(FPassword);
    e.CompressionMode = FCompressionMode;
    e.Flags |= flagEncrypted;
    if (FStrongEncryption) {
        e.Flags |= flagStrongEncryption;
    }
    e.CompSize = 0;
    e.Operation = poEncrypt;
}

void TZABaseArchiverEx::PositionAtEntry(std::int32_t Index, std::int32_t ErrorCode) {
    OpenEntryVolume(Index, ErrorCode);
    FArchiveStream->SetPosition(
        static_cast<std::int64_t>(FDirManager->Directory().ItemsPtr(Index).LocalOffset()));
}

void TZABaseArchiverEx::OpenEntryVolume(std::int32_t Index, std::int32_t ErrorCode) {
    TZADirArray& dir = FDirManager->Directory();
    if (Index < 0 || Index >= dir.Count()) {
        throw EZAException(ErrorCode, this);
    }
    const TDirItem& e = dir.ItemsPtr(Index);
    TZAVolumeNumberInfo v;
    v.SetLastNumber(LastVolumeNumber());
    v.SetNumber(EntryVolume(e));
    if (v.Number() == 0) {
        v.SetFirst(true);
    } else if (v.Number() == v.LastNumber()) {
        v.SetLast(true);
    }
    OpenVolume(v);
}

void TZABaseArchiverEx::ReportLedOutWritten(TZAAction& Action) {
    // Nothing is left to retry: each file is whole where it was written. An abort spares
    // the user the rest.
    for (const auto& [index, written] : FLedOutWritten) {
        const EZAException failure = EZAException::WithText(
            19, this,
            Format(written.LeadsOut ? ZALedOutWritten : ZADotDotWritten, {written.Name, written.Target}));
        TZAAction answer = fxaIgnore;
        FReportingPathLedOut = true;
        try {
            DoProcessFileFailure(written.Entry, poExtract, failure.NativeError(), failure.ErrorCode(),
                                 failure.Message(), answer);
        } catch (...) {
            FReportingPathLedOut = false;
            throw;
        }
        FReportingPathLedOut = false;
        if (answer == fxaAbort) {
            Action = fxaAbort;
            break;
        }
    }
    FLedOutWritten.clear();
}

void TZABaseArchiverEx::ArchiverProcessFiles(TZAProcessOperation Operation) {
    std::lock_guard<std::recursive_mutex> lock(EngineLock());
    FProcessedCount = 0;
    FTotalCount = 0;
    FCancelled = false;
    FProgressActive = true;
    FRunBytesTotal = 0;
    FRunBytesDone = 0;
    FRemovableKnown = false;
    ForgetExtractFolders();
    FFolderModes.clear();
    FStampMinuteKnown = false;
    FUnansweredFailure.reset();
    [[maybe_unused]] const TLargeBlockRun largeBlocks;
    // Extracting and testing leave the archive as it is: bytes read ahead for one entry
    // serve the next ones of the run, and no other run.
    struct TReadOnlyRun {
        TZABaseArchiverEx* Self;
        ~TReadOnlyRun() {
            if (Self != nullptr) {
                ++Self->FReadOnlyRunSerial;
                Self->ReadOnlyRunEnded();
            }
        }
    } readOnlyRun{Operation == poExtract || Operation == poTest ? this : nullptr};
    if (readOnlyRun.Self != nullptr) {
        ++FReadOnlyRunSerial;
    }
    CancelOnSkip = false;
    FPasswordSkipped = false;
    FItemOutcome = ioDone;
    FSkippedItems.clear();
    FLeftoversSwept.clear();
    FLeftoversLastFolder.reset();
    FFreshFolders.Clear();

    TZADirArray& dir = FDirManager->Directory();
    // The workers that decode entries ahead of an extraction stop with the run, however
    // it ends, before the run's large blocks are given back.
    struct TStopUnpackAhead {
        TZABaseArchiverEx& Self;
        ~TStopUnpackAhead() {
            Self.FUnpackedAhead.reset();
            Self.FUnpackAhead.reset();
        }
    } stopUnpackAhead{*this};
    const int unpackThreads = Operation != poExtract ? 1 : UsableThreads(FUnpackingThreads, dir.Count());
    // Only the entries of a single file, which workers read by their offsets.
    auto* archiveHandle =
        FSpanningMode == smNone ? dynamic_cast<THandleStream*>(FArchiveStream.get()) : nullptr;
    std::int32_t unpackAheadAt = 0; // the next entry to consider for the workers
    const std::size_t unpackAheadWindow =
        UnpackAheadWindowPerThread * static_cast<std::size_t>(unpackThreads);
    // Entries go to the workers in batches, whenever half the window is left.
    std::vector<TUnpackAheadSpec> unpackAheadBatch;
    std::shared_ptr<const TSecureString> unpackAheadPassword = SharedPassword();
    const auto feedUnpackAhead = [&](std::int32_t From) {
        if (FUnpackAhead && SharedPassword() != unpackAheadPassword) {
            // A password was given meanwhile: the entries queued before it go again,
            // the encrypted ones now with it.
            FUnpackAhead->Clear();
            unpackAheadAt = From;
        }
        unpackAheadPassword = SharedPassword();
        unpackAheadAt = std::max(unpackAheadAt, From);
        std::size_t waiting = FUnpackAhead ? FUnpackAhead->Waiting() : 0;
        if (waiting > unpackAheadWindow / 2) {
            return;
        }
        unpackAheadBatch.clear();
        while (unpackAheadAt < dir.Count() && waiting + unpackAheadBatch.size() < unpackAheadWindow) {
            const TDirItem& e = dir.ItemsPtr(unpackAheadAt);
            TUnpackAheadSpec spec;
            if (e.Selected && UnpackAheadSpec(e, spec)) {
                spec.Index = unpackAheadAt;
                unpackAheadBatch.push_back(spec);
            }
            ++unpackAheadAt;
        }
        if (unpackAheadBatch.empty()) {
            return;
        }
        // Workers decode under the limit the extraction decodes under.
        CodecSetMemoryLimit(FOptions->DecoderMemoryLimit());
        if (!FUnpackAhead) {
            FUnpackAhead = std::make_unique<TUnpackAhead>(archiveHandle->Handle(), unpackThreads,
                                                          TUnpackAhead::BudgetFor(unpackThreads),
                                                          TUnpackAhead::DecoderBudgetFor(unpackThreads));
        }
        FUnpackAhead->Add(unpackAheadBatch);
    };
    FLedOutWatch = Operation == poExtract;
    FRunTargets.clear();
    FLedOutWritten.clear();
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        const TDirItem& e = dir.ItemsPtr(i);
        if (e.Selected) {
            ++FTotalCount;
            FRunBytesTotal += static_cast<std::int64_t>(e.CompressedSize());
        }
    }
    // Files are finished behind the extracting thread when the entries are decoded by
    // workers anyway. However the run ends, nothing of theirs is left half done: on an
    // unexpected exit the files not yet settled are removed.
    struct TEndFilesBehind {
        TZABaseArchiverEx& Self;
        ~TEndFilesBehind() {
            if (Self.FFilesBehind) {
                Self.RollBackFilesBehind();
                Self.FFilesBehind.reset();
            }
            Self.FBehind.clear();
        }
    } endFilesBehind{*this};
    if (Operation == poExtract && unpackThreads > 1 && archiveHandle != nullptr && FTotalCount > 1) {
        FFilesBehindRoom = FilesBehindRoom();
        try {
            FFilesBehind =
                std::make_unique<TFilesBehind>(archiveHandle->Handle(), FilesBehindThreads(unpackThreads));
        } catch (const std::system_error&) {
            // No thread to be had: every file is written by the extracting thread.
        }
    }
    const bool progressOp =
        Operation == poExtract || Operation == poTest || Operation == poEncrypt || Operation == poSign;
    if (progressOp) {
        DoOverallProgress(Operation, ppStart, 0.0, FCancelled);
    }
    TZAAction action = fxaIgnore;
    if (!FCancelled) {
        std::int32_t i = 0;
        // Settling the files behind ended the run, or sent it back to the entry the user
        // retries (i is then that entry).
        const auto stoppedBehind = [&](TZAAction Settled, std::int32_t RetryAt) {
            if (Settled == fxaRetry && RetryAt >= 0) {
                i = RetryAt;
                action = fxaIgnore;
                return false;
            }
            action = FCancelled ? action : fxaAbort;
            return true;
        };
        for (;;) {
            while (i < dir.Count()) {
                if (!dir.ItemsPtr(i).Selected) {
                    ++i;
                    continue;
                }
                dir.ItemsPtr(i).Operation = Operation;
                // One entry alone gains nothing from being decoded by another thread.
                if (unpackThreads > 1 && archiveHandle != nullptr && FTotalCount > 1) {
                    feedUnpackAhead(i);
                }
                bool removed = false;
                bool rewound = false;
                do {
                    action = fxaIgnore;
                    const std::string name = dir.ItemsPtr(i).Name;
                    // Host names use "/" as entry names do.
                    const std::string& fileName = name;
                    bool confirm = true;
                    DoConfirmProcessFile(fileName, Operation, confirm);
                    if (!confirm) {
                        break;
                    }
                    const std::string dest = BaseFolderOf(FBaseDir, FWorkingFolder);
                    // Each entry starts without the previous one's skipped password.
                    FPasswordSkipped = false;
                    {
                        const TDirItem& e = dir.ItemsPtr(i);
                        const bool folder = EntryNamesFolder(e);
                        FItemOutcome =
                            folder && (Operation == poExtract || Operation == poTest) ? ioFolder : ioDone;
                    }
                    try {
                        if (progressOp) {
                            DoFileProgress(name, Operation, 0.0, ppStart, FCancelled);
                            if (FCancelled) {
                                break;
                            }
                        }
                        const std::int32_t before = dir.Count();
                        switch (Operation) {
                        case poDelete:
                            DeleteEntry(i);
                            break;
                        case poUpdate:
                            UpdateEntryFromDisk(i, fileName, dest);
                            break;
                        case poExtract:
                            ExtractEntryToDisk(i, fileName, dest);
                            break;
                        case poTest:
                            TestItem(i, fileName);
                            break;
                        case poEncrypt:
                            // Damaged data is never carried on under the new password: the
                            // entry is read through first, and one that does not unpack to
                            // its CRC fails here and stays as it was.
                            try {
                                TestItem(i, fileName);
                            } catch (...) {
                                dir.ItemsPtr(i).Operation = Operation;
                                throw;
                            }
                            MarkForEncryption(i);
                            break;
                        case poSign:
                            PositionAtEntry(i, 16);
                            SignItem(*FArchiveStream, dir.ItemsPtr(i));
                            break;
                        case poVerify:
                            PositionAtEntry(i, 16);
                            VerifyItemSignature(*FArchiveStream, dir.ItemsPtr(i));
                            break;
                        case poPlay:
                            PositionAtEntry(i, 16);
                            if (!PlayItem(*FArchiveStream, dir.ItemsPtr(i)) && !FCancelled &&
                                !FExtractCorruptedFiles && !FPasswordSkipped) {
                                throw EZAException(8, this);
                            }
                            break;
                        default:
                            break;
                        }
                        removed = dir.Count() < before;
                        if (FPasswordSkipped) {
                            FItemOutcome = ioPasswordSkipped;
                            if (FSkippedItems.empty() || FSkippedItems.back() != name) {
                                FSkippedItems.push_back(name);
                            }
                        }
                        const bool cancelledInStep = FCancelled;
                        // A step the cancel cut short checked or wrote only part of the
                        // entry, whatever it returned.
                        if (cancelledInStep && FItemOutcome == ioDone) {
                            FItemOutcome = ioCancelled;
                        }
                        if (progressOp) {
                            DoFileProgress(name, Operation, 100.0, ppEnd, FCancelled);
                            FCancelled = FCancelled || cancelledInStep;
                        }
                        if (!FCancelled) {
                            ++FProcessedCount;
                            if (!FBehind.empty() && FBehind.back()->Index == i) {
                                FBehind.back()->Counted = true;
                            }
                        }
                    } catch (const TBehindStop& stop) {
                        rewound = !stoppedBehind(stop.Action, stop.RetryAt);
                        if (!rewound) {
                            break;
                        }
                    } catch (const EZAException& e) {
                        if (Operation == poExtract || Operation == poTest) {
                            CheckUnchangedSinceRead();
                        }
                        // The failures of the entries before it come first.
                        TZAAction settled = fxaIgnore;
                        std::int32_t retryAt = -1;
                        if (!FBehind.empty() && !SettleFilesBehind(0, settled, retryAt)) {
                            rewound = !stoppedBehind(settled, retryAt);
                            if (!rewound) {
                                break;
                            }
                        } else {
                            // A name cut at a NUL byte is named with all its bytes, as
                            // the failure's text names it.
                            const bool entryThere = (Operation == poExtract || Operation == poTest) &&
                                                    i < dir.Count() && dir.ItemsPtr(i).Name == fileName;
                            DoProcessFileFailure(entryThere ? EntryNameShown(dir.ItemsPtr(i)) : fileName,
                                                 Operation, e.NativeError(), e.ErrorCode(), e.Message(),
                                                 action);
                        }
                    }
                } while (action == fxaRetry && !rewound);
                if (rewound) {
                    continue;
                }
                if (action == fxaAbort || FCancelled) {
                    break;
                }
                if (!removed) {
                    ++i;
                }
                // Failures of the files behind are reported as soon as they are known.
                if (!FBehind.empty()) {
                    TZAAction settled = fxaIgnore;
                    std::int32_t retryAt = -1;
                    if (!SettleFilesBehind(std::numeric_limits<std::size_t>::max(), settled, retryAt) &&
                        stoppedBehind(settled, retryAt)) {
                        break;
                    }
                }
            }
            // Every file behind is settled before the run ends (an abort has settled or
            // taken back all of them already); a stop takes back those behind the point
            // where it came into effect.
            TZAAction settled = fxaIgnore;
            std::int32_t retryAt = -1;
            if (!FBehind.empty() && !SettleFilesBehind(0, settled, retryAt) &&
                !stoppedBehind(settled, retryAt)) {
                continue;
            }
            break;
        }
        // However the run ended, the files written for paths that led out are there.
        if (!FLedOutWritten.empty()) {
            ReportLedOutWritten(action);
        }
        const bool cancelled = FCancelled;
        if (progressOp) {
            DoOverallProgress(Operation, ppEnd, 100.0, FCancelled);
            FCancelled = FCancelled || cancelled;
        }
    }
    ForgetExtractFolders();
    ApplyFolderModes();
    if (FCancelled || action == fxaAbort) {
        CancelUpdate();
    }
    if (action == fxaAbort && !FCancelled) {
        // As a commit does: the failure that stopped the run, where no handler heard it.
        if (auto failure = std::exchange(FUnansweredFailure, std::nullopt)) {
            throw EZAException::WithText(failure->first, this, failure->second);
        }
    }
}

} // namespace vesk
