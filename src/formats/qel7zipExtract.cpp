// The 7-Zip bridge's extraction: the worker threads' calls into the library, the passes
// (again for items whose password did not fit), and the failures named once it is over.
#include "qel7zip.h"

#include "StreamSco.h"
#include "qel7ZipTypesInternal.h"
#include "qelFormatStrings.h"
#include "rtl/ArchiveEnds.h"
#include "rtl/FileInfo.h"
#include "rtl/SysUtils.h"
#include "rtl/TarVolumes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

using namespace sevenzip;

void TExtractAllThread::Execute() {
    FResult = RunExtract();
}

HRESULT TExtractAllThread::RunExtract() {
    return FArchive->Extract(nullptr, 0xFFFFFFFF, 0, FCallback.AsCallback());
}

HRESULT TExtractAtIndexThread::RunExtract() {
    return FArchive->Extract(&FIndex, 1, 0, FCallback.AsCallback());
}

HRESULT TExtractAtAddrThread::RunExtract() {
    return FArchive->Extract(FIndices, FCount, 0, FCallback.AsCallback());
}

void TSevenZipBridge::ExtractAll(const std::string& TargetFolder, bool UsePaths,
                                 const TSevenZipCallbacks& Callbacks) {
    Extract(TExtractKind::All, nullptr, 0, TargetFolder, UsePaths, Callbacks);
}

void TSevenZipBridge::ExtractAtIndex(std::uint32_t Index, const std::string& TargetFolder, bool UsePaths,
                                     const TSevenZipCallbacks& Callbacks) {
    Extract(TExtractKind::AtIndex, &Index, 1, TargetFolder, UsePaths, Callbacks);
}

void TSevenZipBridge::ExtractAtAddr(const std::uint32_t* Indices, std::uint32_t Count,
                                    const std::string& TargetFolder, bool UsePaths,
                                    const TSevenZipCallbacks& Callbacks) {
    Extract(TExtractKind::AtAddr, Indices, Count, TargetFolder, UsePaths, Callbacks);
}

// Names made on Unix keep their backslashes; the 7z format says per item.
bool TSevenZipBridge::BackslashAlwaysInNames() const {
    return FClassId == SevenZipFormatTable[SevenZipIndexTar] ||
           FClassId == SevenZipFormatTable[SevenZipIndexCpio] ||
           FClassId == SevenZipFormatTable[SevenZipIndexRpm] ||
           FClassId == SevenZipFormatTable[SevenZipIndexDeb] ||
           FClassId == SevenZipFormatTable[SevenZipIndexXar] || FRockRidge;
}

bool TSevenZipBridge::BackslashSeparates(std::uint32_t Attributes) const {
    return !(BackslashAlwaysInNames() || (FClassId == SevenZipFormatTable[SevenZipIndex7z] &&
                                          (Attributes & sevenzipdetail::FileAttributeUnixExtension) != 0));
}

void TSevenZipBridge::Extract(TExtractKind Kind, const std::uint32_t* Indices, std::uint32_t Count,
                              const std::string& TargetFolder, bool UsePaths,
                              const TSevenZipCallbacks& Callbacks) {
    const std::string_view message = Kind == TExtractKind::All       ? SCouldNotExtractAll
                                     : Kind == TExtractKind::AtIndex ? SCouldNotExtractAtIndex
                                                                     : SCouldNotExtractAtAddr;
    if (!FArchive || !FInStream) {
        throw Exception(std::string(message));
    }
    if (FCurrentThread != nullptr) {
        throw Exception(std::string(SSevenZipBusy));
    }
    FArchiveNotice.clear();
    FLastEntryReached.clear();
    FLastExtractWhole = false;
    if (FEmptyTar) {
        FLastExtractWhole = true;
        return; // nothing in it
    }
    // The library wants the indices in ascending order; a list in the order the user
    // picked them would have it pass over items.
    std::vector<std::uint32_t> indices;
    if (Kind != TExtractKind::All) {
        const std::uint32_t count = ItemCount();
        for (std::uint32_t i = 0; i < Count; ++i) {
            if (Indices[i] < count) {
                indices.push_back(LibraryIndex(Indices[i]));
            }
        }
        std::sort(indices.begin(), indices.end());
        indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
        if (indices.empty()) {
            FLastExtractWhole = true;
            return;
        }
    }
    FPasswordWasWrong = false;
    TComRef<TArchiveExtractCallback> callback = MakeComObject<TArchiveExtractCallback>(*this);
    callback->Init(FArchive.Get(), TargetFolder, FOverwriteMode, UsePaths);
    callback->SetCallbacks(Callbacks);
    if (!FOpenPassword.Empty()) {
        callback->SeedPassword(FOpenPassword.Str());
    }
    callback->SetItemFacts(&FItemFacts);
    {
        // Only an encrypted item is ever extracted again (for a password that did not fit),
        // and only the files that hard links name are looked for again: an archive of many
        // files keeps no record of each.
        bool encrypted = false;
        std::unordered_set<std::string> targets;
        const std::uint32_t count = LibraryItemCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            TPropVariant e(*FLibrary);
            encrypted = encrypted || (FArchive->GetProperty(i, kpidEncrypted, &e) == S_OK && e.AsBool());
            const std::string target = TArchiveExtractCallback::HardLinkTarget(FArchive.Get(), *FLibrary, i);
            if (!target.empty()) {
                targets.insert(THardLinkBook::NameKey(target));
            }
        }
        callback->SetEncryptedItems(encrypted);
        callback->SetLinkTargets(std::move(targets));
    }
    const bool udf = FClassId == SevenZipFormatTable[SevenZipIndexUdf];
    if (udf) {
        callback->SetSymLinks(RockRidgeSymLinks());
    }
    callback->SetBackslashInNames(BackslashAlwaysInNames(), FClassId == SevenZipFormatTable[SevenZipIndex7z]);
    callback->SetPaxSparse(FClassId == SevenZipFormatTable[SevenZipIndexTar]);
    if (FClassId == SevenZipFormatTable[SevenZipIndexTar]) {
        callback->SetTarVolumeParts(true, TarContinuedFileName(FInStream->FileName()));
    }
    callback->SetZeroSumLinks(FClassId == SevenZipFormatTable[SevenZipIndexCpio]);
    callback->SetNamesUnique(udf || FClassId == SevenZipFormatTable[SevenZipIndexIso]);
    callback->SetNamesAsBytes(FRockRidge);
    std::unordered_set<std::uint64_t> meeting;
    callback->SetWatchLedOut(callback->ScanPaths(LibraryItemCount(), meeting));
    callback->SetWatchSameFile(std::move(meeting), FClassId == SevenZipFormatTable[SevenZipIndexTar]);
    bool firstPass = true;
    for (;;) {
        std::unique_ptr<TExtractAllThread> thread;
        if (firstPass && Kind == TExtractKind::All) {
            thread = std::make_unique<TExtractAllThread>(FArchive.Get(), *callback);
        } else if (firstPass && Kind == TExtractKind::AtIndex && indices.size() == 1) {
            thread = std::make_unique<TExtractAtIndexThread>(FArchive.Get(), *callback, indices.front());
        } else {
            thread = std::make_unique<TExtractAtAddrThread>(FArchive.Get(), *callback, indices.data(),
                                                            static_cast<std::uint32_t>(indices.size()));
        }
        callback->SetRequested(indices, firstPass && Kind == TExtractKind::All);
        callback->SetThread(thread.get());
        FCurrentThread = thread.get();
        try {
            thread->Start();
            thread->WaitFor();
        } catch (...) {
            FCurrentThread = nullptr;
            callback->SetThread(nullptr);
            throw Exception(std::string(message));
        }
        FCurrentThread = nullptr;
        callback->SetThread(nullptr);
        callback->Finish();
        if (callback->Cancelled() || callback->Aborted()) {
            callback->SetFolderAttributes();
            if (callback->Broken()) {
                throw Exception(std::string(message)); // no stop of the user's
            }
            return; // the user stopped it
        }
        if (Failed(thread->Result())) {
            throw Exception(std::string(message));
        }
        indices = callback->TakeRetryItems();
        if (indices.empty()) {
            break;
        }
        // Items are extracted again only for a password that did not fit.
        FPasswordWasWrong = true;
        firstPass = false;
    }
    FPasswordWasWrong = false;
    callback->SetFolderAttributes();
    // Every item that was not extracted is named, grouped by why, and whatever the
    // archive lost besides: the first cause alone would hide the others' files.
    std::vector<std::string> lines;
    for (const std::string& file : callback->CreateFailures()) {
        lines.push_back(Format(SCannotCreateFile, {file}));
    }
    for (const auto& [file, target] : callback->LinkFailures()) {
        lines.push_back(Format(SHardLinkNotExtracted, {file, target}));
    }
    for (const std::string& file : callback->DuplicateNames()) {
        lines.push_back(Format(SDuplicateItemName, {file}));
    }
    for (const std::string& file : callback->SpecialFiles()) {
        lines.push_back(Format(SSpecialFileNotExtracted, {file}));
    }
    for (const std::string& file : callback->ContinuedFiles()) {
        lines.push_back(Format(SContinuedFileNotExtracted, {file}));
    }
    // A path that was changed was written inside the target folder: where it went is
    // said, as is the item that could not be written for it. Only a path that would
    // have ended outside is said to lead out.
    for (const auto& changed : callback->PathsLeadingOut()) {
        lines.push_back(Format(changed.LeadsOut ? SPathLeadsOut : SPathChanged, {changed.Stored, changed.Target}));
    }
    for (const auto& clash : callback->PathClashes()) {
        lines.push_back(Format(clash.LeadsOut ? SPathLeadsOutClash : SPathChangedClash, {clash.Stored, clash.Target}));
    }
    for (const auto& clash : callback->SameFileClashes()) {
        lines.push_back(Format(SSameFileClash, {clash.Stored, clash.Target, clash.Earlier}));
    }
    if (callback->UnreportedFailures() > 0) {
        lines.emplace_back(message);
    }
    // The items before a cut or a damaged header are whole and stay; that the rest of
    // the archive could not be read is still a failure the user must see (unless an item
    // it cost was already shown as failed).
    const std::uint32_t errors = callback->ReportedFailures() == 0 ? ArchiveErrors() : 0;
    const std::string archiveName = FCurrentArchiveName.empty() ? FInStream->FileName() : FCurrentArchiveName;
    // Where the headers name the last entry they reach before they stop, it is said.
    const std::string& last = FLastEntryReached;
    if ((errors & kArcErrorUnexpectedEnd) != 0) {
        lines.push_back(last.empty() ? Format(SArchiveUnexpectedEnd, {archiveName})
                                     : Format(SArchiveUnexpectedEndAfter, {archiveName, last}));
    } else if (errors != 0) {
        lines.push_back(last.empty() ? Format(SArchiveHeadersDamaged, {archiveName})
                                     : Format(SArchiveHeadersDamagedAfter, {archiveName, last}));
    }
    if (!lines.empty()) {
        FArchiveNotice.clear();
    }
    if (!lines.empty()) {
        std::string text;
        for (const std::string& line : lines) {
            text += (text.empty() ? "" : "\n") + line;
        }
        throw Exception(text);
    }
    // Items the error callback was told of failed, whether the user went on past them or
    // they were kept as far as they were decoded.
    FLastExtractWhole = callback->ReportedFailures() == 0;
}

} // namespace vesk
