#include "ZipArchiverEx.h"

#include "BufFileStrm.h"
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAExtraFields.h"
#include "ZAFilesBehind.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "ZAUnpackAhead.h"
#include "qelPKEncrypt.h"
#include "rtl/FileInfo.h"
#include "rtl/SafePath.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

std::recursive_mutex& EngineLock() {
    static std::recursive_mutex lock;
    return lock;
}

namespace {

// The name part of a host file name: what follows the last separator.
std::string NamePart(const std::string& FileName) {
    return ExtractFileName(FileName);
}

} // namespace

TZABaseArchiverEx::TZABaseArchiverEx()
    : FOptions(std::make_unique<TZAOptions>()), FSpanningOptions(std::make_unique<TZASpanningOptions>()) {
    SetCompressionLevel(clFastest);
    FIsOpen = false;
    FExtractCorruptedFiles = false;
    RepairDirectory = true;
    FSpanningMode = smNone;
    FZip64Mode = zmAuto;
}

TZABaseArchiverEx::~TZABaseArchiverEx() {
    CloseArchive();
}

// --- Properties ------------------------------------------------------------------------

void TZABaseArchiverEx::SetCompressionLevel(TZACompressionLevel Value) {
    static constexpr std::uint8_t modes[] = {0, 1, 6, 9};
    FCompressionLevel = Value;
    FCompressionMode = modes[Value <= clMax ? Value : clMax];
    ResetMethod();
}

void TZABaseArchiverEx::SetCompressionMode(std::uint8_t Value) {
    if (Value > 9) {
        throw EZAException(5, this);
    }
    FCompressionMode = Value;
    if (Value == 0) {
        FCompressionLevel = clNone;
    } else if (Value <= 3) {
        FCompressionLevel = clFastest;
    } else if (Value <= 6) {
        FCompressionLevel = clNormal;
    } else {
        FCompressionLevel = clMax;
    }
    ResetMethod();
}

std::string TZABaseArchiverEx::CurrentVersion() const {
    return ZAEngineVersion;
}

void TZABaseArchiverEx::SetPassword(const std::string& Value) {
    if (Value != FPassword->Str()) {
        // Never changed in place: pending entries that share the old one keep it.
        FPassword = std::make_shared<const TSecureString>(Value);
    }
}

void TZABaseArchiverEx::SetSpanningMode(TZASpanningMode Value) {
    if (FIsOpen) {
        throw Exception(ZASpanningModeOnOpenArchive);
    }
    FSpanningMode = Value;
    FSplitAsked = Value == smSplitting;
}

TZADirArray* TZABaseArchiverEx::Directory() {
    return FDirManager ? &FDirManager->Directory() : nullptr;
}

void TZABaseArchiverEx::ResetMethod() {
    FItemMethod = -1;
}

std::uint16_t TZABaseArchiverEx::VersionNeededToExtract(const TDirItem& Entry) const {
    // What the entry is as it will be written: its flags, its method (the real one under
    // WinZip AES), its strong-encryption record, its Zip64 values.
    TVersionNeededInput in;
    in.DirectoryEncrypted = FDirManager && FDirManager->DirectoryEncrypted;
    if ((Entry.Flags & flagEncrypted) != 0) {
        TWinZipAESInfo aes;
        const TPKEncryptionInfo& info = Entry.EncryptionInfo();
        if (Entry.Method == ZipMethodWinZipAES && FindWinZipAESInfo(Entry, aes)) {
            in.WinZipAes = true;
        } else if (Entry.HasStrongEncryption || (Entry.Flags & flagStrongEncryption) != 0) {
            in.EncryptionType = (info.Flags & pkfCertificates) != 0 ? 3 : 2;
            in.AlgId = info.AlgId;
            in.BitLen = info.BitLen;
        } else {
            in.EncryptionType = 1;
        }
    }
    in.Method = RealMethodOf(Entry);
    in.Zip64 = Entry.NeedsZip64;
    in.Folder = EntryNamesFolder(Entry);
    in.StandardSignatures = FStandardSignatures;
    return vesk::VersionNeededToExtract(in);
}

std::uint16_t TZABaseArchiverEx::DeflateOptionBits(std::uint16_t Method) const {
    return DeflateOptionFlags(Method, FCompressionMode);
}

// --- Guards ------------------------------------------------------------------------------

void TZABaseArchiverEx::CheckActive() const {
    if (!FIsOpen) {
        throw EZAException(13, this);
    }
}

void TZABaseArchiverEx::CheckNoUpdate() const {
    if (InUpdate()) {
        throw EZAException(26, this);
    }
}

void TZABaseArchiverEx::RefuseExistingSet() const {
    if (FSpanningMode != smNone && FFileMode != fmArchiveCreate) {
        // Only the last volume could be written here: the set would not hold together.
        throw EZAException::WithText(52, this, Format(ZAMultiVolumeUnchanged, {FFileName}));
    }
}

void TZABaseArchiverEx::CheckWritable() const {
    if (!FIsOpen || (FFileMode & 0xFF03) != 0) {
        return;
    }
    if (FReadOnlyReason != 0) {
        throw EZAException::WithText(32, this,
                                     Format(ZAReadOnlyBecause, {FFileName, SysErrorMessage(FReadOnlyReason)}));
    }
    throw EZAException(32, this);
}

void TZABaseArchiverEx::CheckPasswordsGiven() const {
    if (!FDirManager) {
        return;
    }
    // Every cipher but the strong one for certificates alone works by a password: an
    // empty one is none, and data encrypted with it would be no safer than plain.
    if (EncryptionType != 0 && EncryptionType != 3) {
        const TZADirArray& dir = FDirManager->Directory();
        for (std::int32_t i = 0; i < dir.Count(); ++i) {
            const TDirItem& e = dir.ItemsPtr(i);
            const bool packed = e.Pending && e.Operation != poRename && e.Operation != poRenameLF &&
                                e.Operation != poChangeComment && e.Operation != poSign &&
                                e.Operation != poChangeAttr;
            if (packed && !EntryNamesFolder(e) && e.Password().empty()) {
                throw EZAException::WithText(73, this, ZAEntriesPasswordNeeded);
            }
        }
    }
    FDirManager->CheckDirectoryPassword();
}

void TZABaseArchiverEx::CheckCanModify() {
    if (FIsOpen) {
        CheckWritable();
        RefuseExistingSet();
    }
    if (!InUpdate() && Directory() != nullptr && Directory()->Count() > 0 && FSpanningMode != smNone) {
        throw EZAException(52, this);
    }
}

// --- Open and close ------------------------------------------------------------------------

void TZABaseArchiverEx::OpenArchive() {
    FUpdateCommitted = false;
    if (!FInMemory && NamePart(FFileName).empty()) {
        throw EZAException(9, this);
    }
    std::uint16_t mode;
    int readOnlyReason = 0;
    if (FInMemory || !FileExists(FFileName)) {
        mode = fmArchiveCreate;
    } else {
        const THandle h = FileOpen(FFileName, fmArchiveReadWrite);
        if (h >= 0) {
            FileClose(h);
            mode = fmArchiveReadWrite;
        } else {
            readOnlyReason = errno;
            mode = fmArchiveReadOnly;
        }
    }
    OpenArchiveWithMode(mode);
    FReadOnlyReason = readOnlyReason;
}

void TZABaseArchiverEx::OpenArchiveWithMode(std::uint16_t Mode) {
    FUpdateCommitted = false;
    if (!FInMemory && NamePart(FFileName).empty()) {
        throw EZAException(10, this);
    }
    if (Mode != fmArchiveCreate && !FInMemory) {
        // A split set of this name that a run killed while naming a new one left aside
        // opens whole, old or new, never cut or mixed; and the hidden volumes or file a
        // killed create of this name left go, as the next create of it takes them.
        GiveBackAsideSet();
        RemoveCreateLeftovers(true);
    }
    if (Mode != fmArchiveCreate && !FileExists(FFileName) && FSpanningMode != smSpanning &&
        !IsRemovableDrive(FFileName)) {
        throw EZAException(12, this, {FFileName});
    }
    if (Mode != fmArchiveCreate && FInMemory) {
        throw EZAException(28, this, {FFileName});
    }
    if (Mode != fmArchiveCreate && FSplitAsked && !FInMemory) {
        // Opening reads whatever the archive is: the split asked for would be dropped
        // without a word, and the archive changed as one file after all.
        throw EZAException::WithText(52, this, Format(ZASplitOnlyNew, {FFileName}));
    }
    if (Mode == fmArchiveCreate) {
        // Asked for this new archive: what it is once made is read from it again.
        FSplitAsked = false;
    }
    CloseArchive();
    FFileMode = Mode;
    FReadOnlyReason = 0;
    FNewArchiveCommitFailed = false;
    FReadIdentity = {};
    // The directory is read while no other Vesk process changes the archive: a commit
    // under way is waited for (its saved tail is its own, not one to apply), and an
    // archive that an interrupted commit left cut is put back first.
    std::unique_ptr<TFileStream> lockFile;
    TFileLockGuard readLock;
    const auto lockForReading = [&] {
        if (!lockFile) {
            return;
        }
        if (FileLockWait(lockFile->Handle(), TFileLockKind::Shared, FFileName)) {
            readLock.Adopt(lockFile->Handle());
        } else if (errno == ECANCELED) {
            // A stop signal or Cancel while another program changes the archive: nothing
            // was read, and the archive is not open.
            throw EZAException::WithText(24, this, Format(ZAArchiveWaitStopped, {FFileName}));
        }
    };
    if (Mode != fmArchiveCreate && !FInMemory && FileExists(FFileName)) {
        try {
            lockFile = std::make_unique<TFileStream>(FFileName, fmOpenRead);
        } catch (const Exception&) {
            // The open below says why the archive cannot be read.
        }
        lockForReading();
        readLock.Release();
        RecoverInterruptedCommit();
        lockForReading();
    }
    try {
        OpenInternal();
    } catch (...) {
        FIsOpen = false;
        FDirManager.reset();
        FArchiveStream.reset();
        throw;
    }
    FReadIdentity = ArchiveIdentity();
}

void TZABaseArchiverEx::CloseArchive() {
    bool drop = false;
    if (FIsOpen) {
        bool failed = FNewArchiveCommitFailed;
        try {
            ArchiverUpdateEngine();
        } catch (...) {
            // Closing never fails: a commit that could not finish has restored the
            // archive already.
            failed = true;
        }
        try {
            if (failed && FFileMode == fmArchiveCreate && !FInMemory && FSpanningMode == smNone && FDirManager &&
                FDirManager->Directory().Count() == 0) {
                // A new archive that got no entry because its commit failed is removed,
                // not left behind as an empty archive nobody asked for.
                drop = true;
            } else if (FNewArchiveUnnamed && FCancelled) {
                // A new archive whose only update was stopped: nothing was asked for.
                drop = true;
            } else if ((FNewArchiveReplaces || !FNewArchiveCopyInto.empty()) && FDirManager &&
                       FDirManager->Directory().Count() == 0) {
                // An archive of nothing never takes the place of the file it was to
                // replace: that file stays as it was.
                drop = true;
            } else if (!FVolumesBehind.empty() && FCancelled) {
                // The same for a new split set, whose volumes have no names yet: they go
                // below, and an old set of its name stays as it was.
                failed = true;
            } else if (!failed && FArchiveStream && FArchiveStream->Size() == 0 && FDirManager) {
                FDirManager->WriteDirectory();
            }
            if (!drop && !failed) {
                NameNewArchive();
            }
        } catch (...) {
        }
        FIsOpen = false;
    }
    FUpdateLevel = 0;
    FDirManager.reset();
    FArchiveStream.reset();
    // Volumes of a new set that never became whole: none of them takes its name.
    DiscardVolumesBehind();
    if (FNewArchiveUnnamed) {
        // Never named: nothing of it is left, and whatever is at its name is not its own.
        DiscardNewArchive();
    } else if (drop) {
        DeleteFile(FFileName);
    }
    FNewArchiveCommitFailed = false;
}

void TZABaseArchiverEx::SetActive(bool Value) {
    if (Value == FIsOpen) {
        return;
    }
    if (Value) {
        OpenArchive();
    } else {
        CloseArchive();
    }
}

bool TZABaseArchiverEx::PutBackInterruptedUpdate() {
    return !FIsOpen && RecoverInterruptedCommit();
}

bool TZABaseArchiverEx::IsValidArchive() {
    if (FIsOpen) {
        return true;
    }
    if (!FileExists(FFileName)) {
        return false;
    }
    const bool savedRepair = RepairDirectory;
    const TZASpanningMode savedSpanning = FSpanningMode;
    const std::uint16_t savedMode = FFileMode;
    bool result = false;
    try {
        // An archive that an interrupted update left cut is valid once put back.
        RecoverInterruptedCommit();
        RefuseFileOfAnotherKind();
        FFileMode = fmArchiveReadOnly;
        FArchiveStream = std::make_unique<TFileStream>(FFileName, fmArchiveReadOnly);
        FCurrentVolumeFileName = FFileName;
        FCurrentVolume.Reset();
        NewDirManager(false);
        RepairDirectory = false;
        std::int64_t offset = 0;
        if (FDirManager->FindEndRecord(SignatureFamily(FStandardSignatures).EndOfCentralDir, offset)) {
            result = true;
        } else {
            try {
                FSpanningMode = smSplitting;
                FDirManager->ReadDirectory();
                result = true;
            } catch (const Exception&) {
                try {
                    FSpanningMode = smNone;
                    FDirManager->ReadDirectory();
                    result = FDirManager->Directory().Count() > 0;
                } catch (const Exception&) {
                    result = false;
                }
            }
            if (result) {
                FDirManager.reset();
                RepairDirectory = true;
                try {
                    OpenArchiveWithMode(fmArchiveReadOnly);
                    // The entries' own test: the damage of a rebuilt directory is for a
                    // test the user asked for to report, not for this probe.
                    SelectByMask("*.*", AllEntriesAttr, "");
                    ArchiverProcessFiles(poTest);
                } catch (const Exception&) {
                    result = false;
                }
                CloseArchive();
            }
        }
    } catch (const Exception&) {
        result = false;
    }
    FSpanningMode = savedSpanning;
    RepairDirectory = savedRepair;
    FFileMode = savedMode;
    FDirManager.reset();
    FArchiveStream.reset();
    return result;
}

void TZABaseArchiverEx::NewDirManager(bool NewArchive) {
    FDirManager.reset();
    FDirManager = std::make_unique<TZADirManager>(FArchiveStream.get(), *this, NewArchive);
}

// --- Update transaction ----------------------------------------------------------------------

void TZABaseArchiverEx::BeginUpdate() {
    if (FSpanningMode != smNone && FUpdateCommitted) {
        throw EZAException(62);
    }
    if (FUpdateLevel == 0) {
        if (!FIsOpen) {
            OpenArchive();
        }
        CheckWritable();
        // A set made before: refused before anything changes, every volume as it was.
        RefuseExistingSet();
        FNotAdded.clear();
        FAddedPlaces.clear();
        FStoredCount = 0;
        FKeptCount = 0;
        FAddsFailed = false;
        FOddPlaces.clear();
        FOddPlacesMade = false;
        FHeldFolders.clear();
        FHeldFoldersMade = false;
        TZADirArray& dir = FDirManager->Directory();
        for (std::int32_t i = 0; i < dir.Count(); ++i) {
            dir.ItemsPtr(i).Pending = false;
            dir.ItemsPtr(i).SnapshotIndex = i;
        }
        FDirManager->Snapshot().Assign(dir);
    }
    ++FUpdateLevel;
}

void TZABaseArchiverEx::EndUpdate() {
    if (FUpdateLevel <= 0) {
        return;
    }
    if (FUpdateLevel > 1) {
        --FUpdateLevel;
        return;
    }
    FUpdateCommitted = true;
    // A request to encrypt the names with this update's cipher serves this update
    // only, whether it wrote them or was stopped first.
    struct TRekeyServed {
        std::unique_ptr<TZADirManager>& Dir;
        ~TRekeyServed() {
            if (Dir) {
                Dir->DirectoryRekey = false;
            }
        }
    } served{FDirManager};
    try {
        ArchiverUpdateEngine();
    } catch (...) {
        FNewArchiveCommitFailed = FNewArchiveCommitFailed || FFileMode == fmArchiveCreate;
        throw;
    }
    if (FSpanningMode != smNone && FFileMode == fmArchiveCreate) {
        FFileMode = fmArchiveReadWrite;
    }
}

void TZABaseArchiverEx::CancelUpdate() {
    if (FUpdateLevel > 0) {
        FUpdateLevel = 0;
        // The entries go back to what they were when the update began (comments,
        // names, flags, attributes, entries added), so that no later update writes what
        // was cancelled.
        if (FDirManager) {
            FDirManager->Directory().Assign(FDirManager->Snapshot());
        }
    }
    FNotAdded.clear();
    FAddedPlaces.clear();
}

// --- Comment, size, in-memory -----------------------------------------------------------------

std::string TZABaseArchiverEx::GetArchiveComment() const {
    if (!FIsOpen || !FDirManager) {
        return {};
    }
    return DecodeName(true, FDirManager->ArchiveComment);
}

void TZABaseArchiverEx::SetArchiveComment(const std::string& Text) {
    CheckActive();
    CheckCanModify();
    // The end record counts the comment's bytes in 16 bits: a longer one would be cut,
    // perhaps inside a character, so it is refused before anything changes.
    const TBytes comment = EncodeName(true, Text);
    if (comment.size() > MaxArchiveCommentBytes) {
        throw EZAException::WithText(
            57, this,
            Format(ZAArchiveCommentTooLong, {static_cast<std::int64_t>(comment.size()),
                                             static_cast<std::int64_t>(MaxArchiveCommentBytes)}));
    }
    // Readers look for the end record from the end of the file: its signature inside
    // the comment would be taken for it, and the archive seen as empty or damaged.
    // The comment's length, stored just before it, can make one with its first bytes.
    static constexpr std::uint8_t endMark[] = {'P', 'K', 5, 6};
    std::vector<std::uint8_t> tail{static_cast<std::uint8_t>(comment.size() & 0xFF),
                                   static_cast<std::uint8_t>(comment.size() >> 8 & 0xFF)};
    tail.insert(tail.end(), comment.begin(), comment.end());
    if (std::search(tail.begin(), tail.end(), std::begin(endMark), std::end(endMark)) != tail.end()) {
        throw EZAException::WithText(57, this, ZAArchiveCommentEndMark);
    }
    if (!InUpdate()) {
        ConfirmRebuiltArchiveChange();
        // Only the names are written: their key, if it is to be a new one, needs its
        // password.
        FDirManager->CheckDirectoryPassword();
    }
    const TBytes oldComment = FDirManager->ArchiveComment;
    // The names' key the directory is written with is theirs only once it is on disk.
    const TZADirManager::TDirectoryKey oldKey = FDirManager->DirectoryKey();
    const bool oldRekey = FDirManager->DirectoryRekey;
    FDirManager->ArchiveComment = comment;
    if (!InUpdate() && FSpanningMode == smNone) {
        struct TRelockNewArchive {
            TZABaseArchiverEx& A;
            ~TRelockNewArchive() { A.LockNewArchiveTemp(); }
        } relockNewArchive{*this};
        TFileLockGuard lock;
        try {
            LockArchiveForCommit(lock);
        } catch (...) {
            FDirManager->ArchiveComment = oldComment;
            throw;
        }
        const TKeepIdentity keepIdentity{*this, lock};
        // The old directory and end records give way to the new ones; they are kept
        // until the new ones are written, and put back when that fails. They are saved
        // as a commit saves its tail, so that a crash in between leaves the archive to be
        // put back by the next open, not without a directory.
        const std::int64_t size = FArchiveStream->Size();
        std::int64_t start = static_cast<std::int64_t>(FDirManager->DirectoryStart);
        if (start < 0 || start > size) {
            start = size;
        }
        TBytes old(static_cast<std::size_t>(size - start));
        FArchiveStream->SetPosition(start);
        FArchiveStream->ReadBuffer(old.data(), static_cast<std::int64_t>(old.size()));
        FCommit = TCommitState{};
        try {
            CheckFileSizeLimitFor(start, size);
            if (start < size) {
                CopyTailToTemp(start, size);
            }
        } catch (const EWriteError& e) {
            FDirManager->ArchiveComment = oldComment;
            RaiseIfWriteRefused(e);
            throw;
        } catch (...) {
            FDirManager->ArchiveComment = oldComment;
            throw;
        }
        const auto syncArchive = [this] {
            if (auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get())) {
                FileSync(f->Handle());
            }
        };
        try {
            FArchiveStream->SetSize(start);
            CommitStep("archive-cut");
            // As an update's commit: the tail says first what the archive will be, so
            // that a crash once it is written leaves an archive that opens as this
            // change's own result.
            FDirManager->WriteDirectory(nullptr, [&](const TBytes& Appended) {
                if (FCommit.TailFile) {
                    syncArchive();
                    RecordFinishedArchive(Appended);
                }
            });
            if (FCommit.TailFile) {
                syncArchive();
            }
            CommitStep("directory-written");
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            try {
                FArchiveStream->SetSize(start);
                FArchiveStream->SetPosition(start);
                FArchiveStream->WriteBuffer(old.data(), static_cast<std::int64_t>(old.size()));
            } catch (...) {
                // Kept on disk: the next open puts the old directory back from it.
                FDirManager->ArchiveComment = oldComment;
                if (FCommit.TailFile) {
                    const std::string saved = FCommit.TailFileName;
                    FCommit.TailFile.reset();
                    FCommit.TailFileName.clear();
                    RaiseNotPutBack(FailureCauseOf(failure), std::current_exception(), saved);
                }
                throw;
            }
            FDirManager->DirectoryStart = static_cast<std::uint64_t>(start);
            FDirManager->ArchiveComment = oldComment;
            // As after a failed update: the key the file has, and a request to encrypt the
            // names served, the names as the file has them.
            FDirManager->PutBackDirectoryKey(oldKey);
            if (oldRekey) {
                FDirManager->DirectoryEncrypted = FDirManager->LocalHeadersMasked;
                FDirManager->DirectoryRekey = false;
            }
            if (FCommit.TailFile) {
                // Put back on disk before the saved copy goes.
                syncArchive();
                DeleteTailFile();
            }
            try {
                std::rethrow_exception(failure);
            } catch (const EWriteError& e) {
                RaiseIfWriteRefused(e);
                throw;
            }
        }
        if (FCommit.TailFile) {
            // The new directory is on disk (synced above) before the saved one goes.
            DeleteTailFile();
        }
        FDirManager->Repaired = false;
        FDirManager->CountDiffers = false;
        FDirManager->Unreadable.clear();
    }
}

TPKCertStore TZABaseArchiverEx::GetArchiveCertStore() const {
    if (!FIsOpen || !FDirManager) {
        return {};
    }
    return FDirManager->CurrentCertStore();
}

std::int64_t TZABaseArchiverEx::GetArchiveSize() {
    CheckActive();
    return FArchiveStream ? FArchiveStream->Size() : 0;
}

void TZABaseArchiverEx::SetInMemory(bool Value) {
    if (Value == FInMemory) {
        return;
    }
    if (!FIsOpen) {
        FInMemory = Value;
        return;
    }
    if (FInMemory) {
        if (FFileName.empty()) {
            throw EZAException(29, this);
        }
        // Changes of an open update are committed first, so that the file gets them.
        if (InUpdate()) {
            ArchiverUpdateEngine();
        }
        {
            // A link at the name is followed to the file it names, as a create does. A
            // file there is replaced by one written under a hidden temporary name beside
            // it and renamed over it once whole, so that a run killed meanwhile leaves no
            // cut archive at the name; the new file takes the old one's mode, owner and
            // group. Where it cannot be that same file again (other names link to it, it
            // is no plain file, its owner cannot be kept, its folder takes no new file),
            // it is written in place, as it always was.
            std::string full = FollowLinks(FFileName);
            struct stat old {};
            const bool existing = ::stat(full.c_str(), &old) == 0;
            const std::string folderName = ExtractFilePath(full);
            const TSafeFolder folder(folderName.empty() ? std::string(".") : folderName);
            std::string temp;
            int fd = -1;
            // What a save killed before it was whole left beside the file goes first.
            if (folder.IsOpen()) {
                const std::string base = ExtractFileName(full);
                folder.RemoveLeftovers([&base](const std::string& Name) { return Name == base; });
            }
            if (!existing || (S_ISREG(old.st_mode) && old.st_nlink == 1)) {
                fd = folder.IsOpen() ? folder.CreateTemp(ExtractFileName(full), temp) : -1;
                if (fd < 0 && !existing) {
                    throw EFCreateError(
                        Format("Cannot create file \"%s\". %s", {FFileName, SysErrorMessage(errno)}));
                }
                struct stat made {};
                if (fd >= 0 && existing &&
                    (::fstat(fd, &made) != 0 ||
                     ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
                      ::fchown(fd, old.st_uid, old.st_gid) != 0) ||
                     ::fchmod(fd, old.st_mode & 07777) != 0)) {
                    ::close(fd);
                    folder.Discard(temp);
                    fd = -1;
                }
            }
            if (fd < 0 && existing && S_ISREG(old.st_mode)) {
                // Into that very file, as a new archive goes into one it cannot replace.
                const TInPlaceCopy r = CopyIntoFileInPlace(*FArchiveStream, FArchiveStream->Size(), full);
                if (r.Fd < 0) {
                    RaiseInPlaceCopyFailure(r);
                }
                ::close(r.Fd);
            } else if (fd < 0) {
                TbfsBufferedFileStream file(full, fmCreate);
                FArchiveStream->SetPosition(0);
                file.CopyFrom(*FArchiveStream, FArchiveStream->Size());
                file.Close();
            } else {
                try {
                    THandleStream file(fd);
                    FArchiveStream->SetPosition(0);
                    file.CopyFrom(*FArchiveStream, FArchiveStream->Size());
                    if (!folder.Commit(temp, ExtractFileName(full))) {
                        throw EFCreateError(
                            Format("Cannot create file \"%s\". %s", {FFileName, SysErrorMessage(errno)}));
                    }
                } catch (const EWriteError& e) {
                    ::close(fd);
                    folder.Discard(temp);
                    // A full disk or the file-size limit is said as such.
                    const std::string cause = ZAWriteFailureText(e.ErrorCode());
                    if (!cause.empty()) {
                        throw EFCreateError(Format("Cannot create file \"%s\". %s", {FFileName, cause}));
                    }
                    throw;
                } catch (...) {
                    ::close(fd);
                    folder.Discard(temp);
                    throw;
                }
                ::close(fd);
            }
        }
        CloseArchive();
        FInMemory = false;
        OpenArchive();
    } else {
        CloseArchive();
        FInMemory = true;
        OpenArchive();
    }
}

// --- TZipArchiverEx ----------------------------------------------------------------------------

TZipArchiverEx::TZipArchiverEx() {
    FStandardSignatures = true;
    FZip64Mode = zmDisabled;
    // The base constructor's level setting ran before this class's method rule was in place.
    ResetMethod();
}

void TZipArchiverEx::ResetMethod() {
    FItemMethod = FCompressionMode == 0 ? 0 : static_cast<std::int16_t>(FDefaultZipMethod);
}

} // namespace vesk
