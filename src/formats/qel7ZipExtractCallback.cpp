// The extract callback's run: progress and cancel, the stream for each item with its
// time, mode and links, the item's result, failures and passwords. Where an item may
// land and how its folders are walked is in qel7ZipExtractSafety.cpp.
#include "qel7ZipTypes.h"

#include "qel7ZipTypesInternal.h"
#include "qel7zip.h"
#include "qelFormatStrings.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vesk {

using namespace sevenzip;
using namespace sevenzipdetail;

namespace {

// The name GNU tar gives the compacted data of a sparse file in a pax archive
// ("GNUSparseFile.<digits>/" before the file's own name); readers that know the pax
// keys restore the file from it, the 7-Zip library hands it out as it is.
bool IsPaxSparseName(const std::string& Path) {
    static constexpr std::string_view Prefix = "GNUSparseFile.";
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = Path.find('/', start);
        if (slash == std::string::npos) {
            return false;
        }
        const std::string_view part(Path.data() + start, slash - start);
        if (part.size() > Prefix.size() && part.substr(0, Prefix.size()) == Prefix &&
            std::all_of(part.begin() + static_cast<std::ptrdiff_t>(Prefix.size()), part.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            return true;
        }
        start = slash + 1;
    }
}

} // namespace

// --- TArchiveExtractCallback ------------------------------------------------------------

const IArchiveExtractCallbackVtbl TArchiveExtractCallback::CallbackVtbl = {
    {Th::Unknown, [](void* This, std::uint64_t Total) noexcept { return Th::Self(This)->SetTotal(Total); },
     [](void* This, const std::uint64_t* Completed) noexcept {
         return Th::Self(This)->SetCompleted(Completed);
     }},
    [](void* This, std::uint32_t Index, void** Out, std::int32_t AskMode) noexcept {
        return Th::Self(This)->GetStream(Index, Out, AskMode);
    },
    [](void* This, std::int32_t AskMode) noexcept { return Th::Self(This)->PrepareOperation(AskMode); },
    [](void* This, std::int32_t Result) noexcept { return Th::Self(This)->SetOperationResult(Result); }};
const ICryptoGetTextPasswordVtbl TArchiveExtractCallback::PasswordVtbl = {
    Th::Unknown,
    [](void* This, BSTR* Password) noexcept { return Th::Self(This)->CryptoGetTextPassword(Password); }};

TArchiveExtractCallback::TArchiveExtractCallback(TSevenZipBridge& Bridge) : FBridge(Bridge) {
    FCallback.lpVtbl = &CallbackVtbl;
    FCallback.Owner = this;
    FPasswordFace.lpVtbl = &PasswordVtbl;
    FPasswordFace.Owner = this;
}

TArchiveExtractCallback::~TArchiveExtractCallback() {
    DiscardCurrentFile(); // an extraction that ended by an exception leaves no private file
}

void* TArchiveExtractCallback::FindInterface(const GUID& Iid) noexcept {
    if (Iid == IID_IUnknown || Iid == IID_IProgress || Iid == IID_IArchiveExtractCallback) {
        return &FCallback;
    }
    return Iid == IID_ICryptoGetTextPassword ? &FPasswordFace : nullptr;
}

void TArchiveExtractCallback::Init(IInArchive* Archive, const std::string& TargetFolder,
                                   std::uint8_t OverwriteMode, bool UsePaths) {
    FArchive = Archive;
    FTargetFolder = IncludeTrailingPathDelimiter(TargetFolder);
    FOverwriteMode = OverwriteMode;
    FUsePaths = UsePaths;
    // The folder the user chose: a link naming it is followed; nothing below it is.
    const std::string folder = ExcludeTrailingPathDelimiter(FTargetFolder);
    if (!ForceDirectories(folder)) {
        throw Exception(Format(SCannotCreateFolderBecause, {folder, SysErrorMessage(errno)}));
    }
    FRoot = std::make_unique<TSafeFolder>(folder);
    if (!FRoot->IsOpen()) {
        throw Exception(Format(SCannotCreateFolderBecause, {folder, SysErrorMessage(errno)}));
    }
}

void TArchiveExtractCallback::SeedPassword(const std::string& Password) {
    std::lock_guard<std::mutex> lock(FPasswordLock);
    FPassword.Assign(Password);
    FPasswordKept = true;
    FPasswordFromUser = false;
}

void TArchiveExtractCallback::Synchronize(const std::function<void()>& Routine) {
    std::string name;
    bool showName = false;
    if (FCallbacks.NameCallback) {
        std::lock_guard<std::mutex> lock(FNameLock);
        showName = std::exchange(FNamePending, false);
        if (showName) {
            name = std::move(FPendingName);
            FPendingName.clear();
            FLastName = std::chrono::steady_clock::now();
        }
    }
    const auto both = [&] {
        if (showName) {
            FCallbacks.NameCallback(FThread, name);
        }
        Routine();
    };
    if (FThread != nullptr) {
        FThread->Synchronize(both);
    } else {
        both();
    }
}

void TArchiveExtractCallback::NoteName(const std::string& Target) {
    if (!FCallbacks.NameCallback) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(FNameLock);
        FPendingName = Target;
        FNamePending = true;
        if (std::chrono::steady_clock::now() - FLastName < std::chrono::milliseconds(100)) {
            return;
        }
    }
    Synchronize([] {});
}

bool TArchiveExtractCallback::IsSplitPiece(std::uint32_t Index) const {
    const TSevenZipLibrary& lib = FBridge.Library();
    for (const PROPID id : {kpidSplitBefore, kpidSplitAfter}) {
        TPropVariant v(lib);
        if (FArchive->GetProperty(Index, id, &v) == S_OK && v.AsBool()) {
            return true;
        }
    }
    // ARJ tells a piece only by where in the whole file its bytes belong.
    TPropVariant position(lib);
    return FArchive->GetProperty(Index, kpidPosition, &position) == S_OK && !position.Empty();
}

bool TArchiveExtractCallback::IsContinuedFromAnotherVolume(std::uint32_t Index) const {
    // The library gives a tar item's type flag as the first word of its characteristics;
    // GNU tar marks the continuation of a file from the volume before with "M".
    TPropVariant c(FBridge.Library());
    if (FArchive->GetProperty(Index, kpidCharacts, &c) != S_OK) {
        return false;
    }
    const std::string text = c.AsString();
    return text.compare(0, 2, "M ") == 0 || text == "M";
}

bool TArchiveExtractCallback::HasDeclaredSize() const {
    if (FOutStream->Holes() && !FOutStream->FinishHoles()) {
        return false;
    }
    TPropVariant size(FBridge.Library());
    if (FArchive->GetProperty(FIndex, kpidSize, &size) != S_OK || size.Empty()) {
        return true;
    }
    if (FOutStream->Sparse()) {
        // The stored pieces are the declared size; the file is as long as its layout.
        return FOutStream->Written() == size.AsUInt64() && FOutStream->FinishSparse();
    }
    struct stat st {};
    return ::fstat(FOutStream->Handle(), &st) == 0 &&
           static_cast<std::uint64_t>(st.st_size) == size.AsUInt64();
}

void TArchiveExtractCallback::Finish() {
    // An item still held was not finished: cancelled, or the library gave up in it.
    DiscardCurrentFile();
    FLastFolder.reset();
    FLastFolderParts.clear();
    FLastFolderChain.clear();
}

void TArchiveExtractCallback::SetRequested(std::vector<std::uint32_t> Indices, bool All) {
    FRequested = std::move(Indices);
    FAllRequested = All;
}

bool TArchiveExtractCallback::IsRequested(std::uint32_t Index) const {
    return FAllRequested || std::binary_search(FRequested.begin(), FRequested.end(), Index);
}

std::vector<std::uint32_t> TArchiveExtractCallback::TakeRetryItems() {
    std::vector<std::uint32_t> items = std::move(FRetry);
    FRetry.clear();
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    std::lock_guard<std::mutex> lock(FPasswordLock);
    for (TSecureString& failed : FFailedThisPass) {
        FFailedEarlier.push_back(std::move(failed));
    }
    FFailedThisPass.clear();
    FRetryPass = FRetryPass || !items.empty();
    return items;
}

HRESULT TArchiveExtractCallback::SetTotal(std::uint64_t Total) {
    FTotal = Total;
    return S_OK;
}

HRESULT TArchiveExtractCallback::SetCompleted(const std::uint64_t* Completed) {
    // A stop signal (SIGTERM, SIGINT, SIGHUP) cancels without a question.
    if (StopSignalReceived() != 0) {
        FCancelled = true;
    }
    if (FCancelled) {
        return E_ABORT;
    }
    if (Completed == nullptr || !FCallbacks.ProgressCallback) {
        return S_OK;
    }
    const std::uint64_t total = FTotal;
    const double percent =
        total > 0 ? static_cast<double>(*Completed) / static_cast<double>(total) * 100.0 : 0.0;
    {
        // The display changes by whole percents; in between, the question whether to
        // cancel is still asked a few times a second.
        std::lock_guard<std::mutex> lock(FProgressLock);
        const auto now = std::chrono::steady_clock::now();
        const int whole = static_cast<int>(percent);
        if (whole == FLastPercent && now - FLastProgress < std::chrono::milliseconds(100)) {
            return S_OK;
        }
        FLastPercent = whole;
        FLastProgress = now;
    }
    bool cancel = false;
    try {
        Synchronize([&] { FCallbacks.ProgressCallback(FThread, percent, cancel); });
    } catch (...) {
        cancel = true;
    }
    if (cancel) {
        FCancelled = true;
        return E_ABORT;
    }
    return S_OK;
}

HRESULT TArchiveExtractCallback::GetStream(std::uint32_t Index, void** OutStream, std::int32_t AskMode) {
    if (OutStream == nullptr) {
        return E_INVALIDARG;
    }
    *OutStream = nullptr;
    try {
        return GetStreamSafe(Index, OutStream, AskMode);
    } catch (...) {
        *OutStream = nullptr;
        return E_FAIL;
    }
}

// The file a password is asked for. The library asks as it starts to decode a block,
// which may be before it hands over the block's first item: while the item at hand is
// not encrypted (an empty file, a folder), the prompt names the next encrypted item that
// is to be extracted.
std::string TArchiveExtractCallback::PasswordItemPath() const {
    if (FArchive == nullptr || (FEncrypted && !FCurrentPath.empty())) {
        return FCurrentPath;
    }
    const TSevenZipLibrary& lib = FBridge.Library();
    std::uint32_t count = 0;
    if (FArchive->GetNumberOfItems(&count) != S_OK) {
        return FCurrentPath;
    }
    for (std::uint32_t i = FCurrentPath.empty() ? FIndex : FIndex + 1; i < count; ++i) {
        TPropVariant e(lib);
        if (!IsRequested(i) || FArchive->GetProperty(i, kpidEncrypted, &e) != S_OK || !e.AsBool()) {
            continue;
        }
        std::string path = ItemPath(i);
        if (path.empty()) {
            path = SevenZipNamelessItemName(FBridge.CurrentArchiveName());
        }
        std::uint32_t attributes = 0;
        TPropVariant a(lib);
        if (FArchive->GetProperty(i, kpidAttrib, &a) == S_OK) {
            attributes = static_cast<std::uint32_t>(a.AsUInt64());
        }
        return FTargetFolder + JoinPath(TargetParts(path, attributes));
    }
    return FCurrentPath;
}

HRESULT TArchiveExtractCallback::GetStreamSafe(std::uint32_t Index, void** OutStream, std::int32_t AskMode) {
    DiscardCurrentFile(); // the library never reported the previous item: it is not whole
    FCurrentPath.clear();
    FIndex = Index;
    FEncrypted = false;
    FHasTime = false;
    FTimeNs = 0;
    FAttributes = 0;
    FMode = -1;
    FFileType = 0;
    FZeroSumLink = false;
    FLibrarySkipped = false;
    FStoredName.clear();
    FSymLink.clear();
    FLinkKey.clear();
    FLinkName.clear();
    FNodeGroupFirst = false;
    if (FArchive == nullptr) {
        return S_OK;
    }
    const TItemFacts* facts = FactsOf(Index);
    if (facts != nullptr && facts->Hidden) {
        return S_OK; // no entry of the archive: nothing to write, nothing missing
    }
    const TSevenZipLibrary& lib = FBridge.Library();
    std::string path = ItemPath(Index);
    bool isDir = false;
    {
        TPropVariant d(lib);
        if (FArchive->GetProperty(Index, kpidIsDir, &d) == S_OK) {
            isDir = d.AsBool();
        }
        TPropVariant e(lib);
        if (FArchive->GetProperty(Index, kpidEncrypted, &e) == S_OK) {
            FEncrypted = e.AsBool();
        }
        TPropVariant a(lib);
        if (FArchive->GetProperty(Index, kpidAttrib, &a) == S_OK) {
            FAttributes = static_cast<std::uint32_t>(a.AsUInt64());
        }
    }
    // The pieces of a sparse file of a pax archive, where its records say how they lie.
    TSparseLayout sparse;
    bool isSparse = false;
    bool sparseMarked = false; // records of a sparse file, whether or not they hold together
    if (FPaxSparse && !isDir) {
        TPropVariant c(lib);
        if (FArchive->GetProperty(Index, kpidComment, &c) == S_OK) {
            const std::string records = c.AsString();
            sparseMarked = records.find("GNU.sparse.") != std::string::npos;
            if (ReadPaxSparseLayout(records, sparse)) {
                isSparse = true;
                if (!sparse.RealName.empty()) {
                    path = sparse.RealName;
                }
            }
        }
    }
    if (path.empty()) {
        path = SevenZipNamelessItemName(FBridge.CurrentArchiveName());
    }
    bool leadsOut = false;
    bool escapes = false;
    std::vector<std::string> parts = TargetParts(path, FAttributes, &leadsOut, &escapes);
    // A path the scan before the run did not see leading out (a sparse file's real name)
    // is checked against the files begun from here on.
    FWatchLedOut = FWatchLedOut || leadsOut;
    const std::string target = FTargetFolder + JoinPath(parts);
    if (AskMode != kAskExtract) {
        // The library passes over the item: one that was not asked for, or one it cannot
        // decode (a wrong password). Its result says which.
        FLibrarySkipped = !isDir && IsRequested(Index);
        FCurrentPath = target;
        return S_OK;
    }
    {
        TPropVariant t(lib);
        std::uint32_t nanoseconds = 0;
        if (facts != nullptr && facts->TimeWins && facts->Time != 0) {
            FTime = facts->Time;
            FHasTime = true;
        } else if (FArchive->GetProperty(Index, kpidMTime, &t) == S_OK && t.AsFileTime(FTime, &nanoseconds)) {
            FTimeNs = nanoseconds;
            FHasTime = true;
        } else if (facts != nullptr && facts->Time != 0) {
            FTime = facts->Time;
            FHasTime = true;
        } else if (!isDir) {
            // A file the archive gives no time takes the archive's; a folder keeps the
            // time of its making.
            FHasTime = SevenZipFileAge(FBridge.CurrentArchiveName(), FTime);
        }
        // The permission bits and the file type, where the archive keeps them: a mode of
        // their own (tar, cpio) or the upper half of attributes marked as holding one (7z
        // made on Unix), or what the bridge read of the headers itself.
        TPropVariant m(lib);
        int stored = -1;
        if (FArchive->GetProperty(Index, kpidPosixAttrib, &m) == S_OK && !m.Empty()) {
            stored = static_cast<int>(m.AsUInt64() & 0xFFFF);
        } else if ((FAttributes & FileAttributeUnixExtension) != 0) {
            stored = static_cast<int>((FAttributes >> 16) & 0xFFFF);
        } else if (facts != nullptr && facts->Mode >= 0) {
            stored = facts->Mode & 0xFFFF;
        }
        if (stored >= 0) {
            FMode = stored & 0777;
            FFileType = static_cast<unsigned>(stored) & S_IFMT;
        }
    }
    if (isDir) {
        if (!FUsePaths || parts.empty()) {
            return S_OK;
        }
        TSafeFolder made;
        std::string failed;
        std::size_t count = 0;
        if (!FRoot->OpenSubfolder(parts, true, made, failed, &count)) {
            // Named with the others at the end; the rest of the archive still comes out.
            FCreateFailures.push_back(target);
            return S_OK;
        }
        NoteMadeFolders(parts, count);
        FFolderItems.push_back({parts, FMode, FHasTime, FTime, FTimeNs});
        if (leadsOut && !FRetryPass) {
            FPathsLeadingOut.push_back({path, target, escapes});
        }
        return S_OK;
    }
    if (IsSplitPiece(Index)) {
        // Written alone it would be a file cut short that looks complete. The library
        // reports no result for an item it is given no file for: the error is ours.
        FCurrentPath = target;
        return FIgnoreAll ? S_OK : ReportFailure(kOpResultUnsupportedMethod);
    }
    if (FTarVolumeParts && IsContinuedFromAnotherVolume(Index)) {
        // Only the rest of a file the volume before began: written alone it would be a
        // file cut short that looks whole. It is not extracted (GNU tar refuses it too);
        // the extraction names it once it is over, and the rest of the volume comes out.
        FContinuedFiles.push_back(target);
        return S_OK;
    }
    if (FTarVolumeParts && Index == 0 && !FContinuedFirst.empty()) {
        // The same in a pax volume, named as the file it continues, as GNU tar names it.
        FContinuedFiles.push_back(FTargetFolder + JoinPath(TargetParts(FContinuedFirst, FAttributes)));
        return S_OK;
    }
    if (FPaxSparse && !isSparse && (sparseMarked || IsPaxSparseName(path))) {
        // The compacted data of a sparse file, and no records that say where its pieces
        // go: written, it would be a wrong file with success. It fails, and nothing is
        // written for it.
        FCurrentPath = target;
        return FIgnoreAll ? S_OK : ReportFailure(kOpResultUnsupportedMethod);
    }
    if (FFileType == S_IFCHR || FFileType == S_IFBLK || FFileType == S_IFIFO || FFileType == S_IFSOCK) {
        // A device node or a FIFO is no file of data: an empty file would stand for it
        // unseen, and a device made from an archive opens whatever it names. Neither is
        // made; the extraction names it once it is over.
        FSpecialFiles.push_back(target);
        return S_OK;
    }
    ReadLinks(Index, path);
    if (FSymLink.empty() && facts != nullptr && !facts->SymLink.empty()) {
        FSymLink = facts->SymLink;
    }
    if (FZeroSumLinks && (FFileType == S_IFLNK || !FSymLink.empty())) {
        TPropVariant sum(lib);
        FZeroSumLink =
            FArchive->GetProperty(Index, kpidChecksum, &sum) == S_OK && !sum.Empty() && sum.AsUInt64() == 0;
    }
    NoteName(target);
    if (FCallbacks.FileCallback) {
        bool extract = true;
        Synchronize([&] { FCallbacks.FileCallback(FThread, target, extract); });
        if (!extract) {
            return S_OK;
        }
    }
    if (parts.empty()) {
        // A name with no part that may be created ("..", "/").
        FCreateFailures.push_back(target);
        return S_OK;
    }
    if (!FLinkKey.empty() && !FHardLinks.Available(FLinkKey)) {
        // A hard link whose target this extraction did not write has no bytes to take:
        // it fails, and no file stands for it.
        FLinkFailures.emplace_back(target, FLinkName);
        return S_OK;
    }
    if (FNamesUnique && !FRetryPass && FCreatedFiles.count(target) != 0) {
        // Two items of one image under one name: the later one would replace the earlier
        // unseen. It fails instead, and the earlier one stays.
        FDuplicateNames.push_back(target);
        return S_OK;
    }
    if (!FRetryPass && (leadsOut ? FCreatedFiles.count(target) != 0 : FLedOutTargets.count(target) != 0)) {
        // A path that led out was written inside, where another item of this extraction
        // has its file: the later item would replace the earlier unseen. It fails.
        FPathClashes.push_back({path, target, leadsOut ? escapes : FLedOutTargets.at(target)});
        return S_OK;
    }
    FCurrentMeets = FWatchSameFile && FMeeting.count(RoughTargetHash(path, FUsePaths)) != 0;
    if (FCurrentMeets) {
        // Two items land on one file ("a\b" and "a/b", a name twice): the later one
        // would replace the earlier unseen. It fails, naming both; a newer copy of the
        // same name in a tar archive replaces the older, as tar extracts it. So in a
        // pass for items whose password did not fit too: none of them has a file here.
        const auto earlier = FWrittenBy.find(target);
        const bool newerCopy =
            FNewerCopiesReplace && earlier != FWrittenBy.end() &&
            THardLinkBook::NameKey(earlier->second) == THardLinkBook::NameKey(path);
        if (earlier != FWrittenBy.end() && !newerCopy) {
            FSameFileClashes.push_back({path, target, earlier->second});
            return S_OK;
        }
    }
    const std::string fileName = parts.back();
    const std::vector<std::string> folderParts(parts.begin(), parts.end() - 1);
    std::shared_ptr<TSafeFolder> folder;
    std::string temp;
    // Created with the item's permission bits (never setuid, setgid or sticky) as the
    // umask leaves them; a symbolic link's file holds only a name and executes nothing.
    const bool link = !FSymLink.empty() || FFileType == S_IFLNK;
    const unsigned mode = FMode >= 0 && !link ? static_cast<unsigned>(FMode) : 0666u;
    bool isNew = true;
    int fd = -1;
    if (LastFolderStillThere(folderParts)) {
        // The files of a folder come one after another: the folder opened for the first
        // serves the rest, where walking to it again would cost more than an empty file.
        // Only a free name is made this way; a folder removed meanwhile has none, and is
        // walked to (and made) again below.
        if (FLastFolder->KindOf(fileName) == TSafeFolder::TKind::None) {
            fd = FLastFolder->CreateUnnamed(fileName, temp, mode);
            if (fd >= 0) {
                folder = FLastFolder;
            }
        }
    }
    if (fd < 0) {
        FLastFolder.reset();
        folder = std::make_shared<TSafeFolder>();
        std::string failed;
        std::size_t made = 0;
        if (FRoot->OpenSubfolder(folderParts, false, *folder, failed)) {
            const TSafeFolder::TKind kind = folder->KindOf(fileName);
            isNew = kind == TSafeFolder::TKind::None;
            if (kind != TSafeFolder::TKind::None) {
                if (!MayOverwrite(*folder, fileName, target)) {
                    return S_OK;
                }
                if (kind == TSafeFolder::TKind::Folder) {
                    FCreateFailures.push_back(target);
                    return S_OK;
                }
                // A file, or a link (or anything else that is no plain file), is replaced
                // by renaming over it, never written through.
            }
        } else if (!FRoot->OpenSubfolder(folderParts, true, *folder, failed, &made)) {
            FCreateFailures.push_back(target);
            return S_OK;
        } else {
            NoteMadeFolders(folderParts, made);
        }
        // A file for a free name is made without one where the file system can, and takes
        // its name by one link once whole: no creation and rename of a temporary name per
        // file, and nothing left behind should the program be killed. One that replaces
        // what is there is renamed over it.
        fd = isNew ? folder->CreateUnnamed(fileName, temp, mode) : folder->CreateTemp(fileName, temp, mode);
        if (fd < 0) {
            FCreateFailures.push_back(target);
            return S_OK;
        }
        KeepLastFolder(folder, folderParts);
    }
    try {
        FOutStream = MakeComObject<TOutStream>(fd, target);
    } catch (...) {
        ::close(fd);
        folder->Discard(temp);
        throw;
    }
    if (isSparse) {
        FOutStream->SetSparse(sparse);
    } else if (FPaxSparse) {
        // A GNU sparse file, which the library restores whole: its holes stay holes.
        TPropVariant c(lib);
        if (FArchive->GetProperty(Index, kpidCharacts, &c) == S_OK &&
            c.AsString().find("SPARSE") != std::string::npos) {
            FOutStream->SetHoles();
        }
    }
    FOutFolder = std::move(folder);
    FOutFolderParts = folderParts;
    FOutTemp = temp;
    FOutName = fileName;
    FOutNew = isNew;
    FCurrentPath = target;
    if (FNamesUnique || FEncryptedItems || FWatchLedOut) {
        FCreatedFiles.insert(target);
    }
    if (leadsOut && !FRetryPass) {
        FPathsLeadingOut.push_back({path, target, escapes});
        FLedOutTargets[target] = escapes;
    }
    FOutStream->AddRef(); // the library's reference
    *OutStream = FOutStream->AsOutStream();
    return S_OK;
}

void TArchiveExtractCallback::ReadLinks(std::uint32_t Index, const std::string& StoredName) {
    FStoredName = StoredName;
    const TSevenZipLibrary& lib = FBridge.Library();
    const auto text = [&](PROPID Id) {
        TPropVariant v(lib);
        return FArchive->GetProperty(Index, Id, &v) == S_OK ? v.AsStoredName() : std::string();
    };
    bool sized = false;
    std::uint64_t size = 0;
    {
        TPropVariant v(lib);
        if (FArchive->GetProperty(Index, kpidSize, &v) == S_OK && !v.Empty()) {
            sized = true;
            size = v.AsUInt64();
        }
    }
    FSymLink = FNamesAsBytes ? SevenZipNameFromBytes(text(kpidSymLink)) : text(kpidSymLink);
    if (FSymLink.empty() && size == 0) {
        const auto found = FSymLinks.find(StoredName);
        if (found != FSymLinks.end()) {
            FSymLink = found->second;
        }
    }
    // Only the items FirstOfNode may give are recorded by their place as well.
    if (sized) {
        TPropVariant node(lib);
        FNodeGroupFirst = FArchive->GetProperty(Index, kpidINode, &node) == S_OK && !node.Empty() &&
                          text(kpidType) == "hardlink";
    }
    if (size > 0) {
        return; // data of its own, whatever else the item says it is
    }
    const std::string target = HardLinkTarget(FArchive, lib, Index);
    if (!target.empty()) {
        FLinkName = target;
        FLinkKey = THardLinkBook::NameKey(target);
        return;
    }
    // XAR names no target: the items of a group share an inode, and the first holds the data.
    if (!sized && text(kpidType) == "hardlink") {
        TPropVariant node(lib);
        if (FArchive->GetProperty(Index, kpidINode, &node) == S_OK && !node.Empty()) {
            const std::int64_t first = FirstOfNode(node.AsUInt64());
            if (first >= 0 && first < static_cast<std::int64_t>(Index)) {
                FLinkKey = THardLinkBook::IndexKey(static_cast<std::uint32_t>(first));
                TPropVariant name(lib);
                if (FArchive->GetProperty(static_cast<std::uint32_t>(first), kpidPath, &name) == S_OK) {
                    FLinkName = name.AsStoredName();
                }
            }
        }
    }
}

std::string TArchiveExtractCallback::HardLinkTarget(IInArchive* Archive, const TSevenZipLibrary& Library,
                                                    std::uint32_t Index) {
    TPropVariant size(Library);
    if (Archive->GetProperty(Index, kpidSize, &size) == S_OK && !size.Empty() && size.AsUInt64() > 0) {
        return std::string();
    }
    for (const PROPID id : {kpidHardLink, kpidCopyLink}) {
        TPropVariant v(Library);
        if (Archive->GetProperty(Index, id, &v) == S_OK) {
            std::string target = v.AsStoredName();
            if (!target.empty()) {
                return target;
            }
        }
    }
    return std::string();
}

std::int64_t TArchiveExtractCallback::FirstOfNode(std::uint64_t Node) {
    if (!FNodesRead) {
        FNodesRead = true;
        const TSevenZipLibrary& lib = FBridge.Library();
        std::uint32_t count = 0;
        if (FArchive->GetNumberOfItems(&count) != S_OK) {
            count = 0;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            TPropVariant size(lib);
            TPropVariant node(lib);
            TPropVariant type(lib);
            if (FArchive->GetProperty(i, kpidSize, &size) == S_OK && !size.Empty() &&
                FArchive->GetProperty(i, kpidINode, &node) == S_OK && !node.Empty() &&
                FArchive->GetProperty(i, kpidType, &type) == S_OK && type.AsString() == "hardlink") {
                FNodeFirst.emplace(node.AsUInt64(), i); // the first one stays
            }
        }
    }
    const auto found = FNodeFirst.find(Node);
    return found == FNodeFirst.end() ? -1 : static_cast<std::int64_t>(found->second);
}

bool TArchiveExtractCallback::WriteLinkData() {
    if (!FOutStream || FOutStream->Written() != 0) {
        return true; // the library gave the item's bytes itself
    }
    if (!FLinkKey.empty()) {
        return FHardLinks.CopyTo(FLinkKey, FOutStream->Handle());
    }
    if (!FSymLink.empty()) {
        std::uint32_t done = 0;
        return FOutStream->Write(FSymLink.data(), static_cast<std::uint32_t>(FSymLink.size()), &done) == S_OK;
    }
    return true;
}

HRESULT TArchiveExtractCallback::PrepareOperation(std::int32_t /*AskMode*/) {
    return S_OK;
}

HRESULT TArchiveExtractCallback::SetOperationResult(std::int32_t Result) {
    try {
        if (!FOutStream && !(FLibrarySkipped && Result != kOpResultOK)) {
            // Nothing of ours was written for the item (a folder, or a file the user or
            // the overwrite mode skipped), and nothing asked for went missing.
            return S_OK;
        }
        if (Result != kOpResultOK && FCancelled) {
            DiscardCurrentFile(); // cut short by the user's cancel: no error of the item
            return E_ABORT;
        }
        if (Result == kOpResultCRCError && FZeroSumLink && FOutStream) {
            // Its writer summed nothing for the link; the name itself is checked by its
            // size below.
            Result = kOpResultOK;
        }
        if (Result == kOpResultOK) {
            // A link item the library wrote no bytes for gets them here: a hard link its
            // target's bytes, a symbolic link its target's name.
            const bool filledHere =
                FOutStream && FOutStream->Written() == 0 && (!FLinkKey.empty() || !FSymLink.empty());
            if (!WriteLinkData()) {
                DiscardCurrentFile();
                if (FLinkKey.empty()) {
                    FCreateFailures.push_back(FCurrentPath);
                } else {
                    FLinkFailures.emplace_back(FCurrentPath, FLinkName);
                }
                return S_OK;
            }
            if (FOutStream && !filledHere && !HasDeclaredSize()) {
                // The library's decoder stopped early (or ran on) without a word: the
                // file is not the item.
                Result = kOpResultDataError;
            }
        }
        if (Result == kOpResultOK) {
            if (FHasTime && FOutStream) {
                ::futimens(FOutStream->Handle(), TModTime(FTime, FTimeNs).Times);
            }
            if ((FAttributes & faReadOnly) != 0 && FOutStream) {
                struct stat st {};
                if (::fstat(FOutStream->Handle(), &st) == 0) {
                    ::fchmod(FOutStream->Handle(), st.st_mode & ~static_cast<mode_t>(0222) & 07777);
                }
            }
            if (FOutStream) {
                // Hard links name their target by its stored name, or (groups told by
                // inode) by its place in the archive. Recorded under the name the file
                // takes once in place: putting it there keeps its inode.
                const std::string key = THardLinkBook::NameKey(FStoredName);
                if (!FLinkTargetsKnown || FLinkTargets.count(key) != 0) {
                    FHardLinks.Record(key, FCurrentPath, FOutStream->Handle());
                }
                if (FNodeGroupFirst) {
                    FHardLinks.Record(THardLinkBook::IndexKey(FIndex), FCurrentPath, FOutStream->Handle());
                }
                if (!CommitCurrentFile()) {
                    FCreateFailures.push_back(FCurrentPath);
                } else if (FCurrentMeets) {
                    FWrittenBy[FCurrentPath] = FStoredName;
                }
            }
            return S_OK;
        }
        {
            // A password the user just typed that does not fit: the item is extracted
            // again once this pass is over, asking again. A password that failed in an
            // earlier pass is not the reason this time.
            std::lock_guard<std::mutex> lock(FPasswordLock);
            const auto failedBefore = [&](const std::vector<TSecureString>& List) {
                return std::find(List.begin(), List.end(), FHandedPassword) != List.end();
            };
            if (FEncrypted && FHandedFromUser && !failedBefore(FFailedEarlier)) {
                if (!failedBefore(FFailedThisPass)) {
                    FFailedThisPass.push_back(FHandedPassword);
                }
                if (FPasswordKept && FPassword == FHandedPassword) {
                    FPassword.Clear();
                    FPasswordKept = false;
                }
                FRetry.push_back(FIndex);
                DiscardCurrentFile();
                return S_OK;
            }
        }
        if (FIgnoreAll) {
            // The user chose to keep going past damaged items: what was decoded is kept.
            // The commit lets the stream go: whether there was one is known before.
            if (FOutStream) {
                if (!CommitCurrentFile()) {
                    FCreateFailures.push_back(FCurrentPath);
                } else if (FCurrentMeets) {
                    FWrittenBy[FCurrentPath] = FStoredName;
                }
            }
            return S_OK;
        }
        DiscardCurrentFile();
        return ReportFailure(Result);
    } catch (...) {
        FAborted = true;
        FBroken = true;
        return E_ABORT;
    }
}

HRESULT TArchiveExtractCallback::ReportFailure(std::int32_t Result) {
    const std::uint8_t kind = Result == kOpResultUnsupportedMethod ? 1 : Result == kOpResultCRCError ? 3 : 2;
    if (!FCallbacks.ErrorCallback) {
        ++FUnreportedFailures;
        return S_OK;
    }
    ++FReportedFailures;
    bool ignoreAll = false;
    bool abort = false;
    Synchronize([&] { FCallbacks.ErrorCallback(FThread, FCurrentPath, kind, ignoreAll, abort); });
    if (ignoreAll) {
        FIgnoreAll = true;
    }
    if (abort) {
        FAborted = true;
        return E_ABORT;
    }
    return S_OK;
}

HRESULT TArchiveExtractCallback::CryptoGetTextPassword(BSTR* Password) {
    if (Password == nullptr) {
        return E_INVALIDARG;
    }
    *Password = nullptr;
    try {
        std::string given;
        // Whatever way this ends, the typed text leaves no copy behind.
        struct TWipe {
            std::string& Text;
            ~TWipe() { WipeString(Text); }
        } wipe{given};
        {
            std::lock_guard<std::mutex> lock(FPasswordLock);
            if (FPasswordKept) {
                FHandedPassword = FPassword;
                FHandedFromUser = FPasswordFromUser;
                *Password = FBridge.Library().AllocPassword(FPassword.Str());
                return *Password != nullptr ? S_OK : E_OUTOFMEMORY;
            }
        }
        TPasswordAnswer answer = TPasswordAnswer::Skip;
        if (FBridge.Prompts().AskPassword) {
            const std::string item = PasswordItemPath();
            Synchronize([&] { answer = FBridge.Prompts().AskPassword(item, given); });
        }
        std::lock_guard<std::mutex> lock(FPasswordLock);
        switch (answer) {
        case TPasswordAnswer::Ok:
            FPassword.Assign(given);
            FPasswordKept = true;
            FPasswordFromUser = true;
            FHandedPassword.Assign(given);
            FHandedFromUser = true;
            break;
        case TPasswordAnswer::Cancel:
            FAborted = true;
            return E_ABORT;
        default:
            // Skip: no password for this item; the next encrypted one asks again.
            WipeString(given);
            FHandedPassword.Clear();
            FHandedFromUser = false;
            break;
        }
        *Password = FBridge.Library().AllocPassword(given);
        return *Password != nullptr ? S_OK : E_OUTOFMEMORY;
    } catch (...) {
        FAborted = true;
        FBroken = true;
        return E_ABORT;
    }
}

} // namespace vesk
