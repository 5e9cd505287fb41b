// Storing and extracting one item: new or refreshed directory entries, the update of
// an entry from its disk file, extraction to a stream and to disk, the default test,
// and the base bodies of packing and unpacking (stored and deflated data).
#include "BufFileStrm.h"
#include "YqCryptUtil.h"
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAExtraFields.h"
#include "ZAFilesBehind.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "ZAUnpackAhead.h"
#include "ZipArchiverEx.h"
#include "ZipCrypt.h"
#include "rtl/FileInfo.h"
#include "rtl/SafePath.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tuple>
#include <unistd.h>
#include <zlib.h>

namespace vesk {

namespace {

// A file that could not be made, with the system's reason when there is one (a folder
// that takes no new file, a full disk).
EZAException CannotCreate(const TComponent* Engine, const std::string& Path, int Error) {
    if (Error == 0) {
        return EZAException(19, Engine, {Path});
    }
    return EZAException::WithText(19, Engine, Format(ZACannotCreateBecause, {Path, SysErrorMessage(Error)}));
}

// The same for a folder.
EZAException CannotMakeFolder(const TComponent* Engine, const std::string& Path, int Error) {
    if (Error == 0) {
        return EZAException(20, Engine, {Path});
    }
    return EZAException::WithText(20, Engine,
                                  Format(ZACannotMakeFolderBecause, {Path, SysErrorMessage(Error)}));
}

// The permission bits a file extracted from Entry gets (before the umask): those of
// the upper half of the attributes for a regular file made on a Unix host, never
// setuid, setgid or sticky (none among them too, where the type says they are bits);
// read and write for everyone otherwise, also for a Unix entry whose upper half is empty
// (tools that leave the field empty) and for one of another kind (a link is written as
// a plain file holding its target).
unsigned UnixPermissionsOf(const TDirItem& Entry, std::uint32_t Attr) {
    const unsigned mode = Attr >> 16;
    const unsigned type = mode & 0170000;
    if ((Entry.VersionMadeBy >> 8) == HostUnix && (type == 0100000 || (type == 0 && (mode & 0777) != 0))) {
        return mode & 0777;
    }
    return 0666;
}

// The permission bits a folder extracted from Entry gets, or -1 when it keeps those it
// was made with: the upper half of the attributes of a folder made on a Unix host,
// never setuid, setgid or sticky (a folder stored with none is still searchable by its
// owner).
int UnixFolderPermissionsOf(const TDirItem& Entry, std::uint32_t Attr) {
    const unsigned mode = Attr >> 16;
    const unsigned type = mode & 0170000;
    if ((Entry.VersionMadeBy >> 8) == HostUnix && (type == 0040000 || (type == 0 && (mode & 0777) != 0))) {
        return static_cast<int>(mode & 0777);
    }
    return -1;
}

// Closes a descriptor on every exit.
struct TFdCloser {
    int Fd;
    ~TFdCloser() {
        if (Fd >= 0) {
            ::close(Fd);
        }
    }
};

// Large entries inflated behind the extracting thread at once.
constexpr int MaxStreamsBehind = 2;

} // namespace

std::string TZABaseArchiverEx::TempFolder() const {
    if (!FTempDir.empty()) {
        return FTempDir;
    }
    const char* env = std::getenv("TMPDIR");
    return env && *env ? env : "/tmp";
}

std::string TZABaseArchiverEx::TempFileName() const {
    std::string tmpl = IncludeTrailingPathDelimiter(TempFolder()) + "FCXXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        throw CannotCreate(this, tmpl, errno);
    }
    ::close(fd);
    return tmpl;
}

std::string TZABaseArchiverEx::BuildStoredPath(const std::string& FileName, const std::string& BaseFolder,
                                               const std::string& CurrentFolder, TZAStorePathMode Mode) {
    return vesk::BuildStoredPath(FileName, BaseFolder, CurrentFolder, Mode, false);
}

void TZABaseArchiverEx::SetSizeField(TDirItem& Entry, std::uint32_t& Field, std::uint64_t TZip64Values::*Wide,
                                     std::uint64_t Value) const {
    if (Value >= Zip64Marker32 || FZip64Mode == zmAlways) {
        Field = Zip64Marker32;
        Entry.Zip64().*Wide = Value;
        Entry.NeedsZip64 = true;
    } else {
        Field = static_cast<std::uint32_t>(Value);
    }
}

void TZABaseArchiverEx::BuildDirItem(std::int32_t Index, const std::string& SourceFileName, bool ReadDisk) {
    std::string stored = BuildStoredPath(SourceFileName, FWorkingFolder, FWorkingFolder, FOptions->StorePath());
    if (stored.empty()) {
        return;
    }
    TFileFacts facts;
    const bool known = FileFactsOf(SourceFileName, facts);
    const bool isFolder = known && facts.IsFolder;
    std::uint32_t stamp;
    std::uint32_t attributes;
    if (ReadDisk) {
        stamp = known ? static_cast<std::uint32_t>(facts.AgeDos) : NowDosDateTime();
        attributes = known ? UnixExternalAttr(static_cast<std::uint32_t>(facts.Attr), facts.Mode)
                           : UnixExternalAttr(faArchive, DefaultFileMode);
        if (isFolder && stored.back() != '/') {
            stored += '/';
        }
    } else {
        stamp = NowDosDateTime();
        attributes = UnixExternalAttr(faArchive, DefaultFileMode);
    }
    TZADirArray& dir = FDirManager->Directory();
    dir.SetItemName(Index, stored);
    TDirItem& e = dir.ItemsPtr(Index);
    e.Pending = true;
    e.SetPassword(FPassword);
    e.SourceFileName() = SourceFileName;
    e.CompressionMode = isFolder ? 0 : FCompressionMode;
    // The entry describes new data: what the old data's extra fields said (an AES
    // field, time stamps, signatures, Zip64 values) no longer holds.
    e.ExtraFields.clear();
    e.HasStrongEncryption = false;
    e.EncryptionInfo() = TPKEncryptionInfo{};
    e.HasSignature = false;
    e.Signatures().clear();
    e.CertStore() = TPKCertStore{};
    e.HasAudioTrack = false;
    e.AudioTrack() = TAudioTrackInfo{};
    e.MD5Digest().clear();
    e.SHA1Digest().clear();
    e.SHA256Digest().clear();
    e.SHA384Digest().clear();
    e.SHA512Digest().clear();
    e.NeedsZip64 = false;
    e.ClearZip64();
    static_cast<TCentralDirHeader&>(e) = TCentralDirHeader{};
    e.Method = static_cast<std::uint16_t>(FItemMethod);
    e.Signature = SignatureFamily(FStandardSignatures).CentralHeader;
    e.VersionMadeBy = VersionMadeByEngine;
    e.Flags = Password().empty() ? 0 : flagEncrypted;
    e.ModTime = static_cast<std::uint16_t>(stamp & 0xFFFF);
    e.ModDate = static_cast<std::uint16_t>(stamp >> 16);
    if (ReadDisk && known) {
        // The DOS stamp is local time in steps of two seconds: the exact time, in UTC,
        // is what tells a later change of the file, also across a change of the clock,
        // and what extraction gives the file back.
        TBytes exact = ExtendedTimestampField(facts.ModTime);
        if (!exact.empty()) {
            TZAExtraFieldDataBlock field;
            field.Tag = tagExtendedTimestamp;
            field.Size = static_cast<std::uint16_t>(exact.size());
            field.Data = std::move(exact);
            e.ExtraFields.push_back(std::move(field));
        }
    }
    e.Crc32 = 0xFFFFFFFF;
    e.NameLength = static_cast<std::uint16_t>(EncodeName(StoresNameAsUtf8(FOptions->UTF8(), stored), stored).size());
    e.ExternalAttr = attributes;
    if (isFolder) {
        e.Method = 0;
        e.Crc32 = 0;
        e.Flags = 0x0002;
    }
    e.VersionNeeded = VersionNeededToExtract(e);
}

TDirItem& TZABaseArchiverEx::MarkForUpdate(std::int32_t Index, const std::string& SourceFileName) {
    TZADirArray& dir = FDirManager->Directory();
    if (Index < 0 || Index >= dir.Count()) {
        throw EZAException(24, this);
    }
    if (!InUpdate()) {
        throw EZAException(25, this);
    }
    BuildDirItem(Index, SourceFileName, true);
    TDirItem& e = dir.ItemsPtr(Index);
    e.Operation = poUpdate;
    return e;
}

void TZABaseArchiverEx::UpdateEntryFromDisk(std::int32_t Index, const std::string& Name,
                                            const std::string& DestFolder) {
    const TDirItem& e = FDirManager->Directory().ItemsPtr(Index);
    if (EntryNamesFolder(e)) {
        return;
    }
    // The entry name comes from the archive: it may only name a file below the folder.
    const std::string safeName = SafeEntryPath(Name, BackslashSeparates(e.VersionMadeBy));
    if (safeName.empty()) {
        return;
    }
    const std::string source = ResolvePath(DestFolder, safeName, FWorkingFolder);
    if (!FileExists(source)) {
        return;
    }
    if ((e.ExternalAttr & faReadOnly) != 0 && !FOptions->ReplaceReadOnly()) {
        return;
    }
    TFileFacts facts;
    const int age = FileFactsOf(source, facts) ? CompareWithEntryTime(e, facts.ModTime, facts.ModTimeNanos) : 0;
    bool replace = true;
    switch (FOptions->OverwriteMode()) {
    case omPrompt: {
        std::string dest = e.Name;
        replace = false;
        DoConfirmOverwrite(source, dest, replace);
        break;
    }
    case omNever:
        replace = false;
        break;
    case omIfNewer:
        replace = age > 0;
        break;
    case omIfOlder:
        replace = age < 0;
        break;
    default:
        break;
    }
    if (!replace) {
        ++FKeptCount;
        return;
    }
    const std::string saved = FWorkingFolder;
    FWorkingFolder = ResolvePath(FBaseDir, "", FWorkingFolder);
    try {
        MarkForUpdate(Index, source);
    } catch (...) {
        FWorkingFolder = saved;
        throw;
    }
    FWorkingFolder = saved;
}

void TZABaseArchiverEx::ExtractEntryToStream(std::int32_t Index, TStream* Stream) {
    TZADirArray& dir = FDirManager->Directory();
    if (Index < 0 || Index >= dir.Count()) {
        throw EZAException(16, this);
    }
    if (ExtractItemFindsItsEntry()) {
        OpenEntryVolume(Index, 16);
    } else {
        PositionAtEntry(Index, 16);
    }
    // The entry as a worker decoded it ahead, if one did: ExtractItem replays it. It
    // goes with the entry, however the entry ends.
    struct TLetGo {
        std::unique_ptr<TUnpackedData>& Ahead;
        ~TLetGo() { Ahead.reset(); }
    } letGo{FUnpackedAhead};
    if (FUnpackAhead) {
        FUnpackedAhead = FUnpackAhead->Claim(Index);
    }
    const bool ok = ExtractItem(*FArchiveStream, Stream, dir.ItemsPtr(Index));
    if (!ok && !FCancelled && !FExtractCorruptedFiles && !FPasswordSkipped) {
        throw EZAException(8, this);
    }
}

void TZABaseArchiverEx::EnterEntryData(TStream& Archive, const TDirItem& Entry,
                                       const TLocalFileHeader& Header) {
    if (Header.Signature != sigLocalHeader && Header.Signature != sig2LocalHeader) {
        throw EZAException(35, this);
    }
    // Name and extra field in one read, which also moves on to the data.
    const std::int64_t length = static_cast<std::int64_t>(Header.NameLength) + Header.ExtraLength;
    TBytes nameAndExtra(static_cast<std::size_t>(length));
    if (length > 0 && Archive.Read(nameAndExtra.data(), length) != length) {
        throw EZAException(35, this);
    }
    nameAndExtra.resize(Header.NameLength);
    // Overlapping entries are told by where their data lies (below). The names only
    // have to agree where both are certain of their text; under an encrypted directory
    // the local names are masked on purpose.
    if (!FDirManager->DirectoryEncrypted && !FDirManager->LocalHeadersMasked &&
        FDirManager->CompareLocalName(Entry, std::move(nameAndExtra), Header.Flags) ==
            TZADirManager::TLocalName::Other) {
        throw EZAException(35, this);
    }
    std::int64_t next = -1;
    bool shared = false;
    FDirManager->LocalHeaderNeighbours(Entry, next, shared);
    const std::uint64_t dataStart =
        Entry.LocalOffset() + TLocalFileHeader::Size + Header.NameLength + Header.ExtraLength;
    if (shared || (next >= 0 && (dataStart > static_cast<std::uint64_t>(next) ||
                                 Entry.CompressedSize() > static_cast<std::uint64_t>(next) - dataStart))) {
        throw EZAException(35, this);
    }
}

void TZABaseArchiverEx::ExtractEntryToDisk(std::int32_t Index, const std::string& Name,
                                           const std::string& DestFolder) {
    TZADirArray& dir = FDirManager->Directory();
    if (Index < 0 || Index >= dir.Count()) {
        throw EZAException(16, this);
    }
    std::uint32_t attr = dir.ItemsPtr(Index).ExternalAttr;
    std::string name = Name;
    DoExtractFile(name, attr, dir.ItemsPtr(Index).Comment);

    // Whatever the archive or the host named, the file lands below the destination
    // folder: absolute paths, drives and ".." parts are dropped.
    const TDirItem& e = dir.ItemsPtr(Index);
    std::vector<std::string> parts = SafeEntryPathComponents(name, BackslashSeparates(e.VersionMadeBy));
    unsigned changes = EntryNameChanges(e, name);
    const bool isFolder = EntryNamesFolder(e);
    if (!FOptions->CreateDirs()) {
        // Without folders a folder entry has nothing to make, and every file goes
        // straight into the destination folder.
        if (isFolder) {
            return;
        }
        if (parts.size() > 1) {
            parts.erase(parts.begin(), parts.end() - 1);
        }
        changes = ncNone; // no path is kept at all
    }
    // A path that led out, or lost ".." parts, is named with where it went.
    const bool leadsOut = (changes & (ncLeadsOut | ncDotDot)) != 0;
    if (parts.empty()) {
        // Only a folder entry of no data may name the target folder itself ("./"); a file
        // whose name leaves nothing to write it under fails, never passes unwritten.
        if (isFolder && e.UncompressedSize() == 0) {
            return;
        }
        throw EZAException::WithText(19, this,
                                     Format(ZANameNamesNoFile, {name == e.Name ? EntryNameShown(e) : name}));
    }
    if (FLedOutWatch && !isFolder && FOptions->CreateDirs()) {
        // Two entries of the run whose names land on one file ("d/a.txt" and "d/./a.txt",
        // "d//a.txt", "./d/a.txt", one name twice, a Unicode Path field naming another
        // entry's place, or a name that writing it changed) never replace one another:
        // the later fails, naming both, and the earlier file stays.
        std::string key;
        for (const auto& p : parts) {
            key += (key.empty() ? "" : "/") + p;
        }
        const auto it = FRunTargets.find(key);
        if (it != FRunTargets.end() && it->second.Index != Index) {
            const TDirItem& other = dir.ItemsPtr(it->second.Index);
            // One stored name: the same bytes under the same flag, which read as one text
            // only where they were read alike (a Unicode Path field's name is not the
            // header's).
            const auto storedBytes = [](const TDirItem& E) {
                return E.HasDetails() && !E.StoredName().empty()
                           ? std::string(E.StoredName().begin(), E.StoredName().end())
                           : std::string(E.Name);
            };
            const bool sameName = other.Name == e.Name && other.UTF8 == e.UTF8 &&
                                  (other.Flags & flagUtf8) == (e.Flags & flagUtf8) &&
                                  storedBytes(other) == storedBytes(e);
            // What was changed: the later name's, else the earlier's; one name twice is
            // said as that, unless the path led out or lost parts.
            const unsigned change = changes != ncNone ? changes : it->second.Changes;
            const char* text = (change & ncLeadsOut) != 0    ? ZALedOutNameTaken
                               : (change & ncDotDot) != 0    ? ZADotDotNameTaken
                               : (change & ncNulCut) != 0    ? ZANulCutNameTaken
                               : sameName                    ? ZADuplicateNameTaken
                               : (change & ncRecoded) != 0   ? ZARecodedNameTaken
                               : (change & ncBackslash) != 0 ? ZABackslashNameTaken
                                                             : ZASamePlaceNameTaken;
            const std::string shown = name == e.Name ? EntryNameShown(e) : name;
            throw EZAException::WithText(
                19, this,
                Format(text, {shown, EntryNameShown(other), IncludeTrailingPathDelimiter(DestFolder) + key}));
        }
        FRunTargets.emplace(key, TRunTarget{Index, changes});
    }
    std::vector<std::string> folderParts(parts.begin(), isFolder ? parts.end() : parts.end() - 1);
    const std::string dest = IncludeTrailingPathDelimiter(DestFolder);
    const auto openFolder = [&] {
        if (FExtractChain.empty() || FExtractDest != dest) {
            ForgetExtractFolders();
            // The destination folder is the one the user chose: it is made whatever
            // CreateDirs says, which concerns only the folders named in the archive.
            if (!ForceDirectories(dest)) {
                throw CannotMakeFolder(this, ExcludeTrailingPathDelimiter(dest), errno);
            }
            auto root = std::make_shared<TSafeFolder>(dest);
            if (!root->IsOpen()) {
                throw CannotMakeFolder(this, ExcludeTrailingPathDelimiter(dest), errno);
            }
            // A destination found empty holds only what the run puts there.
            std::uint32_t mark = FFreshFolders.Find(dest, *root);
            if (mark == 0 && FolderIsEmpty(*root)) {
                mark = FFreshFolders.Add(dest, *root);
            }
            FExtractChain.push_back(std::move(root));
            FExtractChainFresh.assign(1, mark);
            FExtractDest = dest;
            FExtractParts.clear();
        }
        // The folders this path shares with the previous one stay open; the rest are
        // opened (made) one by one below the last shared one, never following a link.
        std::size_t shared = 0;
        while (shared < folderParts.size() && shared < FExtractParts.size() &&
               shared + 1 < FExtractChain.size() && folderParts[shared] == FExtractParts[shared]) {
            ++shared;
        }
        FExtractChain.resize(shared + 1);
        FExtractChainFresh.resize(shared + 1);
        FExtractParts.resize(shared);
        FExtractFolder.reset();
        for (std::size_t k = shared; k < folderParts.size(); ++k) {
            auto next = std::make_shared<TSafeFolder>();
            std::string failed;
            std::size_t made = 0;
            if (!FExtractChain.back()->OpenSubfolder({folderParts[k]}, FOptions->CreateDirs(), *next, failed,
                                                     &made)) {
                const int error = errno;
                ForgetExtractFolders();
                throw CannotMakeFolder(this, failed, error);
            }
            if (made > 0 && !FBehind.empty()) {
                FFoldersMadeBehind.push_back({FExtractChain.back(), folderParts[k], FBehindPut});
            }
            std::uint32_t mark = 0;
            if (made > 0) {
                FFreshFolders.Take(FExtractChainFresh.back(), folderParts[k]);
                mark = FFreshFolders.Add(next->Path(), *next);
            } else {
                mark = FFreshFolders.Find(next->Path(), *next);
            }
            FExtractChain.push_back(std::move(next));
            FExtractChainFresh.push_back(mark);
            FExtractParts.push_back(folderParts[k]);
        }
        FExtractFolder = FExtractChain.back();
    };
    // Folders kept open may have been removed meanwhile: a walk that used them and
    // failed is made once more from the destination.
    const auto openFolderAgainOnFailure = [&] {
        const bool cached = !FExtractChain.empty() && FExtractDest == dest;
        try {
            openFolder();
        } catch (const EZAException&) {
            if (!cached) {
                throw;
            }
            openFolder();
        }
    };
    if (!FBehind.empty()) {
        // A file written behind for an entry before this one that takes this name, or
        // the name of a folder on its way, is in place first, so that this entry meets
        // it as one thread would.
        std::string at = dest;
        for (const auto& p : parts) {
            at += p;
            at += '/';
        }
        for (const auto& job : FBehind) {
            if (job->Fresh && at.size() > job->OutPath.size() &&
                at.compare(0, job->OutPath.size(), job->OutPath) == 0 && at[job->OutPath.size()] == '/') {
                SettleFilesBehindOrStop(0);
                break;
            }
        }
    }
    // A folder removed since the previous entry is made again, with every folder above
    // it: a folder entry asks whether it is still there, a file finds out when it cannot
    // be created in it.
    if (FExtractFolder && isFolder && !FExtractFolder->StillLinked()) {
        ForgetExtractFolders();
    }
    if (FExtractFolder && (FExtractDest != dest || FExtractParts != folderParts)) {
        FExtractFolder.reset();
    }
    const bool reused = FExtractFolder != nullptr || (!FExtractChain.empty() && FExtractDest == dest);
    if (!FExtractFolder) {
        openFolderAgainOnFailure();
    }
    // Where a path that led out went, below the destination.
    const auto noteLedOut = [&](const std::string& Path) {
        if (leadsOut) {
            FLedOutWritten.emplace(Index, TLedOutWritten{Name == e.Name ? EntryNameShown(e) : Name,
                                                         name == e.Name ? EntryNameShown(e) : name,
                                                         ExcludeTrailingPathDelimiter(Path),
                                                         (changes & ncLeadsOut) != 0});
        }
    };
    if (isFolder) {
        // A folder that was there before the run is the user's and keeps its bits (a
        // private one stays private), as on the other roads; one this run made takes its
        // entry's.
        const bool madeHere = !folderParts.empty() && FExtractChainFresh.back() != 0;
        const int folderMode =
            FOptions->SetAttributes() && madeHere ? UnixFolderPermissionsOf(e, attr) : -1;
        if (folderMode >= 0) {
            FFolderModes.push_back({dest, folderParts, static_cast<unsigned>(folderMode)});
        }
        noteLedOut(FExtractFolder->Path());
        return;
    }
    // Only a folder a file is extracted into can hold what a killed run left: one the
    // run merely passes through or names is not looked through.
    if (FLeftoversLastFolder.lock() != FExtractFolder) {
        if (FExtractChainFresh.back() == 0) {
            RemoveLeftoversOnce(*FExtractFolder);
        }
        FLeftoversLastFolder = FExtractFolder;
    }
    std::string fileName = parts.back();
    std::string out = FExtractFolder->Path() + fileName;
    const unsigned mode = FOptions->SetAttributes() ? UnixPermissionsOf(e, attr) : 0666;

    // A file that is not there yet is made without a name (or under a private one
    // beside it, where the file system cannot) and takes its own name only once it is
    // whole, so that a run killed outright leaves no file cut under its name; it is
    // removed again when anything fails. Whatever is there already (a file, a folder, a
    // link, or something that appeared meanwhile) goes through the overwrite rules and
    // is replaced through a private file beside it, renamed over it only when
    // everything went well. On several threads, where files are finished behind the
    // extraction, the new file is made only when it is written to, by whichever thread
    // writes it.
    std::string tempName;
    bool fresh = false;
    // A file whose path led out is written by this thread, once every file before it is
    // settled, so that it is known to be whole when it is named with where it went.
    const bool writeBehind = FFilesBehind && !leadsOut;
    if (leadsOut) {
        SettleFilesBehindOrStop(0);
    }
    const auto create = [&] {
        // In a folder the run made (or found empty), a name it has not taken is free.
        const std::uint32_t mark = FExtractChainFresh.back();
        const bool free = !FFreshFolders.MayBeTaken(mark, fileName);
        FFreshFolders.Take(mark, fileName);
        if (!writeBehind) {
            const int made = free ? FExtractFolder->CreateUnnamed(fileName, tempName, mode)
                                  : FExtractFolder->CreateNewBehind(fileName, tempName, mode);
            fresh = made >= 0;
            return made;
        }
        struct stat st {};
        if (!free) {
            if (::fstatat(FExtractFolder->Handle(), fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                errno = EEXIST;
                return -1;
            }
            if (errno != ENOENT) {
                return -1;
            }
        }
        // Nothing is there, in a folder still there.
        fresh = !reused || FExtractFolder->StillLinked();
        errno = fresh ? 0 : ENOENT;
        return -1;
    };
    TFdCloser fd{create()};
    if (fd.Fd < 0 && !fresh && errno == ENOENT && reused) {
        // Nothing can be made in a folder that was removed.
        ForgetExtractFolders();
        openFolder();
        fd.Fd = create();
    }
    const TSafeFolder& folder = *FExtractFolder;
    if (fd.Fd < 0 && !fresh) {
        tempName.clear();
        if (errno != EEXIST) {
            throw CannotCreate(this, out, errno);
        }
        // What is there may be a file written behind for an entry before this one, and
        // whatever the overwrite rules ask comes after what those entries asked.
        SettleFilesBehindOrStop(0);
        if (!MayReplaceExisting(e, name, folder, fileName, out)) {
            return;
        }
        fd.Fd = folder.CreateTemp(fileName, tempName, mode);
        if (fd.Fd < 0) {
            throw CannotCreate(this, out, errno);
        }
    }
    // The temporary file, or the new file under its own name; none for a new file
    // without a name yet.
    const std::string& written = tempName.empty() && !fresh ? fileName : tempName;
    // On several threads the data may be written behind: the file is handed over with
    // all it takes to finish it.
    std::shared_ptr<TFileBehind> behind;
    if (writeBehind) {
        behind = std::make_shared<TFileBehind>();
        behind->Index = Index;
        behind->EntryName = Name == e.Name ? EntryNameShown(e) : Name;
        behind->Asked = name;
        behind->OutPath = out;
        behind->Folder = FExtractFolder;
        behind->Written = written;
        behind->FileName = fileName;
        behind->Replaces = !tempName.empty() && !fresh;
        behind->Fresh = fresh;
        behind->Mode = mode;
        behind->FolderModesBefore = FFolderModes.size();
        if (!tempName.empty()) {
            // The temporary file stays locked until it is renamed or removed, after its
            // writer has closed it.
            behind->LockFd = ::fcntl(fd.Fd, F_DUPFD_CLOEXEC, 0);
        }
    }
    struct TEndDefer {
        TFileBehind*& To;
        ~TEndDefer() { To = nullptr; }
    } endDefer{FDeferTo};
    FDeferTo = behind.get();
    bool ok = false;
    try {
        THandleStream stream(fd.Fd);
        std::optional<TNewFileBehind> newFile;
        if (fresh && fd.Fd < 0) {
            newFile.emplace(folder, fileName, mode, fd.Fd, tempName,
                            [&](int Error) { throw CannotCreate(this, out, Error); });
        }
        ExtractEntryToStream(Index, newFile ? static_cast<TStream*>(&*newFile) : &stream);
        ok = !FPasswordSkipped && !FCancelled;
        if (newFile && ok && !behind->Deferred) {
            newFile->Open(); // an entry that wrote nothing still makes its file
        }
    } catch (...) {
        ::close(fd.Fd);
        fd.Fd = -1;
        folder.Discard(written);
        throw;
    }
    FDeferTo = nullptr;
    const std::uint32_t entryStamp = static_cast<std::uint32_t>(e.ModDate) << 16 | e.ModTime;
    const std::time_t entryTime = HostTimeOfStamp(entryStamp);
    struct timespec times[2] = {{entryTime, 0}, {entryTime, 0}};
    if (ExactModificationTime(e, times[1])) {
        times[0] = times[1];
    }
    bool sync = false;
    if (FOptions->FlushBuffers()) {
        // A file lies on its folder's device.
        const std::uint64_t device = folder.Device();
        if (!FRemovableKnown || FRemovableDevice != device) {
            FRemovableDevice = device;
            FRemovableAnswer = IsRemovableBlockDevice(major(device), minor(device), "/sys");
            FRemovableKnown = true;
        }
        sync = FRemovableAnswer;
    }
    if (behind && behind->Deferred && ok) {
        behind->Times[0] = times[0];
        behind->Times[1] = times[1];
        behind->Sync = sync;
        behind->ReadOnly = FOptions->SetAttributes() && (attr & faReadOnly) != 0;
        // Room for it: so many files open at once, two large ones inflating.
        try {
            SettleFilesBehindOrStop(behind->Stream && FFilesBehind->StreamsRunning() >= MaxStreamsBehind
                                        ? 0
                                        : FFilesBehindRoom - 1);
        } catch (...) {
            ::close(fd.Fd);
            fd.Fd = -1;
            folder.Discard(written);
            throw;
        }
        behind->Fd = fd.Fd;
        fd.Fd = -1;
        FFilesBehind->Start(behind);
        PutBehind(std::move(behind));
        return;
    }
    ::futimens(fd.Fd, times);
    if (sync) {
        ::fsync(fd.Fd);
    }
    if (ok && FOptions->SetAttributes() && (attr & faReadOnly) != 0) {
        struct stat st {};
        if (::fstat(fd.Fd, &st) == 0) {
            ::fchmod(fd.Fd, st.st_mode & ~static_cast<mode_t>(0222));
        }
    }
    // Whole: a new file takes its name before the close that would end a file without
    // one.
    if (ok && fresh && ZANewFileNameHook) {
        ZANewFileNameHook(out);
    }
    const bool named = ok && fresh && folder.CommitNew(tempName, fileName, fd.Fd);
    const int nameError = ok && fresh && !named ? errno : 0;
    if (nameError == EEXIST) {
        // The name was taken after all: the file goes the way of one met at the look.
        try {
            SettleFilesBehindOrStop(0);
        } catch (...) {
            folder.Discard(tempName);
            throw;
        }
        if (PutAtTakenName(e, name, folder, fileName, out, fd.Fd, tempName, sync)) {
            noteLedOut(out);
        }
        return;
    }
    const int closed = ::close(fd.Fd);
    const int closeError = closed != 0 ? errno : 0;
    fd.Fd = -1;
    if (!ok || closed != 0 || (fresh && !named)) {
        folder.Discard(named ? fileName : written);
        if (ok && closed != 0) {
            throw CannotCreate(this, out, closeError);
        }
        if (ok) {
            // The name could not be given: say why (a folder that takes no new name).
            throw CannotCreate(this, out, nameError);
        }
        return;
    }
    if (fresh) {
        if (behind && !FBehind.empty()) {
            // The files before it are still written behind: listed among them, so that a
            // stop before it takes it back.
            behind->Done = true;
            behind->Ok = true;
            behind->Named = true;
            PutBehind(std::move(behind));
        }
    } else if (!tempName.empty()) {
        // A file is replaced only once every entry before it is settled.
        try {
            SettleFilesBehindOrStop(0);
        } catch (...) {
            folder.Discard(tempName);
            throw;
        }
        if (!folder.Commit(tempName, fileName)) {
            const int error = errno;
            folder.Discard(tempName);
            throw CannotCreate(this, out, error);
        }
    }
    noteLedOut(out);
}

void TZABaseArchiverEx::RemoveLeftoversOnce(const TSafeFolder& Folder) {
    // A run killed while writing left its temporary files in the folders it wrote to;
    // each folder this run writes to is looked through once.
    struct stat st {};
    if (::fstat(Folder.Handle(), &st) == 0 && FLeftoversSwept.insert({st.st_dev, st.st_ino}).second) {
        Folder.RemoveLeftovers();
    }
}

void TZABaseArchiverEx::CountFilesBehindProgress() {
    for (const auto& job : FBehind) {
        if (job->Stream) {
            const std::uint64_t read = job->BytesRead.load(std::memory_order_relaxed);
            FRunBytesDone += static_cast<std::int64_t>(read - job->BytesCounted);
            job->BytesCounted = read;
        }
    }
}

void TZABaseArchiverEx::PutBehind(std::shared_ptr<TFileBehind> Job) {
    Job->Put = ++FBehindPut;
    FBehind.push_back(std::move(Job));
}

void TZABaseArchiverEx::RollBackFilesBehind(const TFileBehind* Failed) {
    if (FBehind.empty() && Failed == nullptr) {
        FFoldersMadeBehind.clear();
        return;
    }
    for (const auto& job : FBehind) {
        job->Stop = true;
    }
    // Back to the file that failed, or else the first one not settled.
    const TFileBehind& cut = Failed != nullptr ? *Failed : *FBehind.front();
    const std::uint64_t from = cut.Put;
    FFolderModes.resize(std::min(FFolderModes.size(), cut.FolderModesBefore));
    for (const auto& job : FBehind) {
        while (!FFilesBehind->Wait(*job, 1000)) {
        }
        TFilesBehind::Discard(*job);
        if (job->Counted && FProcessedCount > 0) {
            --FProcessedCount;
        }
    }
    FBehind.clear();
    // The folders made for the entries behind the first file taken back, deepest
    // first; one that holds something else stays.
    for (auto it = FFoldersMadeBehind.rbegin(); it != FFoldersMadeBehind.rend(); ++it) {
        if (it->Put >= from) {
            it->Parent->RemoveEmptySubfolder(it->Name);
        }
    }
    FFoldersMadeBehind.clear();
    ForgetExtractFolders();
}

bool TZABaseArchiverEx::SettleFilesBehind(std::size_t Wait, TZAAction& Action, std::int32_t& RetryAt) {
    Action = fxaIgnore;
    RetryAt = -1;
    // Stopped: the small files are written out, they take a moment; a large one still
    // inflating stops at once, and it and the files behind it are taken back, as one
    // thread stopped while writing it would have left them.
    const auto stopFromFirstLarge = [this] {
        bool stop = false;
        for (const auto& j : FBehind) {
            stop = stop || (j->Stream && !FFilesBehind->IsDone(*j));
            j->Stop = j->Stop || stop;
        }
    };
    while (!FBehind.empty()) {
        const std::shared_ptr<TFileBehind> job = FBehind.front();
        if (FCancelled) {
            stopFromFirstLarge();
        }
        if (!FFilesBehind->IsDone(*job)) {
            if (FBehind.size() <= Wait && !FCancelled) {
                break;
            }
            // A large file may take a while: the user sees the run go on and can stop it.
            while (!FFilesBehind->Wait(*job, 100)) {
                FCancelled = FCancelled || StopSignalReceived() != 0;
                if (FProgressActive && !FCancelled) {
                    CountFilesBehindProgress();
                    DoOverallProgress(poExtract, ppProcess, RunPercent(), FCancelled);
                }
                if (FCancelled) {
                    stopFromFirstLarge();
                }
            }
        }
        CountFilesBehindProgress();
        if (job->NameTaken && !job->Stop.load(std::memory_order_relaxed) && !FCancelled) {
            // Whole, but its name was taken when it came to take it: the overwrite rules
            // settle it now, in its turn, as the extracting thread meets a taken name.
            const TDirItem& entry = FDirManager->Directory().ItemsPtr(job->Index);
            try {
                PutAtTakenName(entry, job->Asked, *job->Folder, job->FileName, job->OutPath, job->Fd,
                               job->Written, job->Sync);
                job->Ok = true;
            } catch (const EZAException& x) {
                job->Code = 19;
                job->Text = x.Message();
            }
            job->Written.clear();
            job->NameTaken = false;
            ::close(job->Fd);
            job->Fd = -1;
        }
        // A new file took its name as soon as it was whole; one that replaces another is
        // renamed over it only now.
        if (job->Ok && job->Replaces && !job->Folder->Commit(job->Written, job->FileName)) {
            job->Ok = false;
            job->Code = 19;
            job->NamesOut = true;
        }
        if (job->Ok) {
            FBehind.pop_front();
            continue;
        }
        if (job->Stopped || FCancelled) {
            FCancelled = true;
            RollBackFilesBehind();
            return false;
        }
        // Failed: its file goes, and the failure is reported as the extraction of the
        // entry itself reports it.
        FBehind.pop_front();
        TFilesBehind::Discard(*job);
        if (job->Counted && FProcessedCount > 0) {
            --FProcessedCount;
        }
        const EZAException e = (job->Code == ZAWriteFailedCode || job->Code == 19) && !job->Text.empty()
                                   ? EZAException::WithText(job->Code, this, job->Text)
                               : job->NamesOut ? EZAException(job->Code, this, {job->OutPath})
                                               : EZAException(job->Code, this);
        try {
            CheckUnchangedSinceRead();
        } catch (...) {
            RollBackFilesBehind(job.get());
            throw;
        }
        TZAAction action = fxaIgnore;
        DoProcessFileFailure(job->EntryName, poExtract, e.NativeError(), e.ErrorCode(), e.Message(), action);
        if (action == fxaAbort || action == fxaRetry || FCancelled) {
            RollBackFilesBehind(job.get());
            Action = FCancelled ? fxaAbort : action;
            RetryAt = action == fxaRetry && !FCancelled ? job->Index : -1;
            return false;
        }
    }
    if (FBehind.empty()) {
        FFoldersMadeBehind.clear(); // nothing before them can be taken back now
    }
    return true;
}

void TZABaseArchiverEx::SettleFilesBehindOrStop(std::size_t Wait) {
    TZAAction action = fxaIgnore;
    std::int32_t retryAt = -1;
    if (!FBehind.empty() && !SettleFilesBehind(Wait, action, retryAt)) {
        throw TBehindStop{action, retryAt};
    }
}

void TZABaseArchiverEx::ForgetExtractFolders() {
    FExtractFolder.reset();
    FExtractChain.clear();
    FExtractChainFresh.clear();
    FExtractParts.clear();
    FExtractDest.clear();
}

void TZABaseArchiverEx::ApplyFolderModes() {
    // Deepest first, so that a folder closed to its owner is closed after the folders
    // inside it were reached.
    // Within one depth, neighbours in the tree follow each other, so that the folders
    // above them stay open from one to the next; a folder named twice takes the mode it
    // was given last.
    std::stable_sort(FFolderModes.begin(), FFolderModes.end(),
                     [](const TFolderMode& A, const TFolderMode& B) {
                         if (A.Parts.size() != B.Parts.size()) {
                             return A.Parts.size() > B.Parts.size();
                         }
                         return std::tie(A.Dest, A.Parts) < std::tie(B.Dest, B.Parts);
                     });
    const unsigned umask = ProcessUmask();
    // chain[k]: the folder of the first k parts below dest; links are never followed.
    std::vector<std::unique_ptr<TSafeFolder>> chain;
    std::string dest;
    std::vector<std::string> parts;
    for (const auto& f : FFolderModes) {
        if (chain.empty() || dest != f.Dest) {
            chain.clear();
            parts.clear();
            dest = f.Dest;
            chain.push_back(std::make_unique<TSafeFolder>(f.Dest));
            if (!chain.back()->IsOpen()) {
                chain.clear();
                continue;
            }
        }
        std::size_t shared = 0;
        while (shared < f.Parts.size() && shared < parts.size() && f.Parts[shared] == parts[shared]) {
            ++shared;
        }
        chain.resize(shared + 1);
        parts.resize(shared);
        bool reached = true;
        for (std::size_t k = shared; k < f.Parts.size() && reached; ++k) {
            auto next = std::make_unique<TSafeFolder>();
            std::string failed;
            reached = chain.back()->OpenSubfolder({f.Parts[k]}, false, *next, failed);
            if (reached) {
                chain.push_back(std::move(next));
                parts.push_back(f.Parts[k]);
            }
        }
        if (reached) {
            chain.back()->SetMode(f.Mode, umask);
        }
    }
    FFolderModes.clear();
}

int TZABaseArchiverEx::CompareWithEntryTime(const TDirItem& Entry, std::int64_t FileTime, long FileNanos) {
    const std::uint32_t entryStamp = static_cast<std::uint32_t>(Entry.ModDate) << 16 | Entry.ModTime;
    struct timespec exact {};
    bool subSecond = false;
    if (ExactModificationTime(Entry, exact, &subSecond)) {
        const std::int64_t entryTime = static_cast<std::int64_t>(exact.tv_sec);
        if (FileTime != entryTime) {
            return FileTime > entryTime ? 1 : -1;
        }
        // Within the second only where the entry's time goes below it (NTFS, in steps
        // of 100 ns); the file's time is cut to those steps.
        const long fileSteps = subSecond ? FileNanos / 100 : 0;
        const long entrySteps = subSecond ? static_cast<long>(exact.tv_nsec) / 100 : 0;
        return fileSteps > entrySteps ? 1 : fileSteps < entrySteps ? -1 : 0;
    }
    // Only the DOS stamp: local time, in steps of two seconds.
    const std::uint32_t fileStamp = UnixToDosDateTime(static_cast<std::time_t>(FileTime));
    return fileStamp > entryStamp ? 1 : fileStamp < entryStamp ? -1 : 0;
}

std::time_t TZABaseArchiverEx::HostTimeOfStamp(std::uint32_t DosDateTime) {
    // The seconds (their low five bits, in steps of two) never cross a change of the
    // time zone's offset, which falls on a whole minute.
    const std::uint32_t minute = DosDateTime & ~std::uint32_t{0x1F};
    if (!FStampMinuteKnown || FStampMinute != minute) {
        FStampMinuteTime = DosDateTimeToUnix(minute);
        FStampMinute = minute;
        FStampMinuteKnown = true;
    }
    if (FStampMinuteTime == static_cast<std::time_t>(-1)) {
        return FStampMinuteTime; // not a time the host can give
    }
    return FStampMinuteTime + static_cast<std::time_t>(DosDateTime & 0x1F) * 2;
}

bool TZABaseArchiverEx::MayReplaceExisting(const TDirItem& Entry, const std::string& Name,
                                           const TSafeFolder& Folder, std::string& FileName,
                                           std::string& Out) {
    if (Folder.KindOf(FileName) == TSafeFolder::TKind::None) {
        // Gone again since: written as a replacement all the same.
        return true;
    }
    std::uint32_t stamp = 0, existingAttr = 0;
    std::int64_t existingTime = 0;
    long existingNanos = 0;
    const bool examined = Folder.Examine(FileName, stamp, existingAttr, &existingTime, &existingNanos);
    if (!FOptions->ReplaceReadOnly() && (existingAttr & faReadOnly) != 0) {
        return false;
    }
    // The file on disk against the entry: 1 when the file is the newer.
    const int age = examined ? CompareWithEntryTime(Entry, existingTime, existingNanos) : -1;
    switch (FOptions->OverwriteMode()) {
    case omPrompt: {
        bool confirm = false;
        std::string chosen = Out;
        DoConfirmOverwrite(Name, chosen, confirm);
        if (!confirm) {
            return false;
        }
        if (chosen != Out) {
            // The host may pick another name: it stays in the same folder.
            const std::string picked = SafeEntryPath(ExtractFileName(chosen));
            if (picked.empty()) {
                return false;
            }
            FileName = picked;
            Out = Folder.Path() + FileName;
        }
        break;
    }
    case omNever:
        return false;
    case omIfNewer:
        if (age >= 0) {
            return false;
        }
        break;
    case omIfOlder:
        if (age <= 0) {
            return false;
        }
        break;
    default:
        break;
    }
    if (Folder.KindOf(FileName) == TSafeFolder::TKind::Folder) {
        throw EZAException::WithText(19, this, Format(ZAFolderInTheWay, {Out}));
    }
    return true;
}

bool TZABaseArchiverEx::PutAtTakenName(const TDirItem& Entry, const std::string& Name,
                                       const TSafeFolder& Folder, const std::string& FileName,
                                       const std::string& Out, int Fd, const std::string& Written,
                                       bool Sync) {
    std::string fileName = FileName;
    std::string out = Out;
    bool replace = false;
    try {
        replace = MayReplaceExisting(Entry, Name, Folder, fileName, out);
    } catch (...) {
        Folder.Discard(Written);
        throw;
    }
    if (!replace) {
        Folder.Discard(Written);
        return false;
    }
    std::string temp = Written;
    if (temp.empty()) {
        // A file without a name cannot be renamed over another: its bytes go to a private
        // file beside the name, which then is. Rare enough to be copied.
        struct stat st {};
        if (::fstat(Fd, &st) != 0) {
            throw CannotCreate(this, out, errno);
        }
        TFdCloser to{Folder.CreateTemp(fileName, temp, st.st_mode & 0777)};
        if (to.Fd < 0) {
            throw CannotCreate(this, out, errno);
        }
        std::vector<char> buffer(1 << 16);
        off_t at = 0;
        int error = 0;
        for (;;) {
            const ssize_t n = ::pread(Fd, buffer.data(), buffer.size(), at);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error = n < 0 ? errno : 0;
                break;
            }
            ssize_t put = 0;
            while (put < n) {
                const ssize_t w = ::write(to.Fd, buffer.data() + put, static_cast<std::size_t>(n - put));
                if (w < 0 && errno == EINTR) {
                    continue;
                }
                if (w <= 0) {
                    error = w < 0 ? errno : EIO;
                    break;
                }
                put += w;
            }
            if (error != 0) {
                break;
            }
            at += n;
        }
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (error == 0 && (::fchmod(to.Fd, st.st_mode & 07777) != 0 || ::futimens(to.Fd, times) != 0 ||
                           (Sync && ::fsync(to.Fd) != 0))) {
            error = errno;
        }
        const int closed = ::close(to.Fd);
        to.Fd = -1;
        if (error == 0 && closed != 0) {
            error = errno;
        }
        if (error != 0) {
            Folder.Discard(temp);
            throw CannotCreate(this, out, error);
        }
    }
    if (!Folder.Commit(temp, fileName)) {
        const int error = errno;
        Folder.Discard(temp);
        throw CannotCreate(this, out, error);
    }
    return true;
}

void TZABaseArchiverEx::TestItem(std::int32_t Index, const std::string& Name) {
    static_cast<void>(Name);
    const TDirItem& e = FDirManager->Directory().ItemsPtr(Index);
    if ((e.ExternalAttr & faDirectory) != 0) {
        return;
    }
    const std::string temp = TempFileName();
    try {
        TFileStream f(temp, fmCreate);
        ExtractEntryToStream(Index, &f);
    } catch (const EFCreateError&) {
        DeleteFile(temp);
        throw EZAException(19, this, {temp});
    } catch (...) {
        DeleteFile(temp);
        throw;
    }
    DeleteFile(temp);
}

bool TZABaseArchiverEx::CheckPasswordHeader(TStream& Stream, const std::string& Password, ZipCryptoCipher& Keys,
                                            std::uint16_t DosTime, std::uint32_t Crc, std::uint16_t Flags) {
    return vesk::CheckPasswordHeader(Stream, Password, Keys, Crc, DosTime, Flags);
}

bool TZABaseArchiverEx::PlayItem(TStream&, TDirItem&) {
    return true;
}

bool TZABaseArchiverEx::VerifyItemSignature(TStream&, TDirItem&) {
    return true;
}

bool TZABaseArchiverEx::SignItem(TStream&, TDirItem&) {
    return true;
}

// Stored or deflated data, with traditional encryption when the entry has a password.
bool TZABaseArchiverEx::CompressItem(TStream& Source, TStream& Archive, TDirItem& Entry) {
    Source.SetPosition(0);
    const std::int64_t size = Source.Size();
    const std::int64_t piece = std::min<std::int64_t>(ChunkSizeOfMode(Entry.CompressionMode), std::max<std::int64_t>(size, 1));
    const bool encrypt = !Entry.Password().empty();
    const bool useDeflate = Entry.Method == zcmDeflate;
    std::vector<std::uint8_t> in(static_cast<std::size_t>(piece));
    std::uint32_t crc = CRC32Start;
    ZipCryptoCipher keys;
    std::int64_t written = 0;
    if (encrypt) {
        for (std::int64_t done = 0; done < size;) {
            const std::int64_t n = Source.Read(in.data(), std::min(piece, size - done));
            if (n <= 0) {
                break;
            }
            UpdateCRC32(crc, in.data(), static_cast<std::size_t>(n));
            done += n;
        }
        Source.SetPosition(0);
        std::uint8_t header[ZipCryptoHeaderSize];
        if (!ZipCryptoMakeHeader(~crc, header)) {
            throw EZAException(34, this, {size, std::int64_t{0}});
        }
        std::string bytes = PasswordToBytes(Entry.Password());
        ZipCryptoInit(bytes, keys);
        WipeByteString(bytes);
        ZipCryptoEncryptBuffer(header, 0, sizeof header, keys);
        Archive.WriteBuffer(header, sizeof header);
        written += sizeof header;
    }
    z_stream z{};
    if (useDeflate && deflateInit2(&z, Entry.CompressionMode, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw EZAException(73, this);
    }
    std::int64_t read = 0;
    std::vector<std::uint8_t> out;
    try {
        while (read < size) {
            if (FProgressActive) {
                DoFileProgress(Entry.SourceFileName(), Entry.Operation,
                               static_cast<double>(read) / static_cast<double>(size) * 100.0, ppProcess, FCancelled);
                if (FCancelled) {
                    break;
                }
            }
            const std::int64_t n = Source.Read(in.data(), std::min(piece, size - read));
            if (n <= 0) {
                break;
            }
            read += n;
            if (!encrypt) {
                UpdateCRC32(crc, in.data(), static_cast<std::size_t>(n));
            }
            if (useDeflate) {
                out.resize(static_cast<std::size_t>(((n + n / 10 + 12) + 255) / 256 * 256) + 64);
                z.next_in = in.data();
                z.avail_in = static_cast<uInt>(n);
                std::size_t have = 0;
                const int flush = read >= size ? Z_FINISH : Z_SYNC_FLUSH;
                int rc;
                do {
                    if (have == out.size()) {
                        out.resize(out.size() * 2);
                    }
                    z.next_out = out.data() + have;
                    z.avail_out = static_cast<uInt>(out.size() - have);
                    rc = deflate(&z, flush);
                    have = out.size() - z.avail_out;
                } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
                out.resize(have);
            } else {
                out.assign(in.begin(), in.begin() + n);
            }
            if (encrypt) {
                ZipCryptoEncryptBuffer(out.data(), 0, out.size(), keys);
            }
            const std::int64_t w = Archive.Write(out.data(), static_cast<std::int64_t>(out.size()));
            written += w;
            if (w != static_cast<std::int64_t>(out.size())) {
                break;
            }
        }
    } catch (...) {
        if (useDeflate) {
            deflateEnd(&z);
        }
        throw;
    }
    if (useDeflate) {
        deflateEnd(&z);
    }
    FCommitBytesDone += size;
    if (read != size) {
        if (FCancelled) {
            return false;
        }
        throw EZAException::WithText(34, this, SourceChangedText(Entry));
    }
    SetSizeField(Entry, Entry.CompSize, &TZip64Values::CompSize, static_cast<std::uint64_t>(written));
    SetSizeField(Entry, Entry.UncompSize, &TZip64Values::UncompSize, static_cast<std::uint64_t>(size));
    Entry.Crc32 = ~crc;
    if (size == 0) {
        Entry.Method = 0;
    }
    if (Entry.NeedsZip64 && FZip64Mode == zmDisabled) {
        throw EZAException(41, this, {Entry.SourceFileName()});
    }
    return true;
}

// Stored or deflated data, traditional decryption; other methods answer false.
bool TZABaseArchiverEx::ExtractItem(TStream& Archive, TStream* Dest, TDirItem& Entry) {
    std::uint8_t h[TLocalFileHeader::Size];
    Archive.ReadBuffer(h, sizeof h);
    const TLocalFileHeader lh = ReadLocalFileHeader(h, sizeof h);
    EnterEntryData(Archive, Entry, lh);
    // Behind a data descriptor the header's sizes may be zeros: the directory's count.
    std::uint64_t compSize = lh.CompSize == Zip64Marker32 || (lh.Flags & flagDataDescriptor) != 0
                                 ? Entry.CompressedSize()
                                 : lh.CompSize;
    if (Entry.Method == zcmDeflate64) {
        throw EZAException(55, this);
    }
    if (Entry.Method != zcmStore && Entry.Method != zcmDeflate) {
        return false;
    }
    const bool encrypted = (Entry.Flags & flagEncrypted) != 0;
    // Decodes the data from the archive's position with Keys into Out (none: only checked);
    // true when it comes out whole with the entry's CRC.
    const auto decode = [&](ZipCryptoCipher Keys, TStream* Out) {
        z_stream z{};
        const bool inflating = Entry.Method == zcmDeflate;
        if (inflating && inflateInit2(&z, -15) != Z_OK) {
            throw EZAException(74, this);
        }
        std::uint32_t crc = CRC32Start;
        std::uint64_t done = 0, produced = 0;
        std::vector<std::uint8_t> in(1 << 16), out(1 << 17);
        bool ok = true;
        while (ok && done < compSize) {
            const std::int64_t n = Archive.Read(in.data(), static_cast<std::int64_t>(std::min<std::uint64_t>(in.size(), compSize - done)));
            if (n <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::uint64_t>(n);
            if (encrypted) {
                ZipCryptoDecryptBuffer(in.data(), static_cast<std::size_t>(n), Keys);
            }
            if (!inflating) {
                UpdateCRC32(crc, in.data(), static_cast<std::size_t>(n));
                produced += static_cast<std::uint64_t>(n);
                if (Out && Out->Write(in.data(), n) != n) {
                    ok = false;
                }
                continue;
            }
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
            while (z.avail_in > 0) {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                const int rc = inflate(&z, Z_NO_FLUSH);
                const std::size_t have = out.size() - z.avail_out;
                UpdateCRC32(crc, out.data(), have);
                produced += have;
                if (Out && have > 0 && Out->Write(out.data(), static_cast<std::int64_t>(have)) != static_cast<std::int64_t>(have)) {
                    ok = false;
                    break;
                }
                if (rc == Z_STREAM_END) {
                    break;
                }
                if (rc != Z_OK && rc != Z_BUF_ERROR) {
                    ok = false;
                    break;
                }
            }
        }
        if (inflating) {
            inflateEnd(&z);
        }
        OPENSSL_cleanse(&Keys, sizeof Keys);
        return ok && produced == Entry.UncompressedSize() && ~crc == Entry.Crc32;
    };
    FPasswordSkipped = false;
    if (!encrypted) {
        return decode(ZipCryptoCipher{}, Dest);
    }
    const std::int64_t dataStart = Archive.Position();
    compSize = compSize >= ZipCryptoHeaderSize ? compSize - ZipCryptoHeaderSize : 0;
    // As in the engine's own reader: no password given yet is asked for, not tried. When
    // more than one form of the password passes the check, the first whose data decodes
    // to the entry's CRC is the entry's; none: the password is wrong.
    bool asked = false;
    for (;;) {
        Archive.SetPosition(dataStart);
        if (asked || !Password().empty()) {
            std::uint8_t header[ZipCryptoHeaderSize];
            Archive.ReadBuffer(header, sizeof header);
            std::vector<ZipCryptoCipher> keys =
                ZipCryptoHeaderKeys(Password(), header, Entry.Crc32, Entry.ModTime, Entry.Flags);
            std::size_t chosen = 0;
            bool found = keys.size() == 1;
            for (std::size_t i = 0; !found && i < keys.size(); ++i) {
                Archive.SetPosition(dataStart + static_cast<std::int64_t>(ZipCryptoHeaderSize));
                found = decode(keys[i], nullptr);
                chosen = i;
            }
            if (found) {
                const ZipCryptoCipher k = keys[chosen];
                WipeZipCryptoKeys(keys);
                Archive.SetPosition(dataStart + static_cast<std::int64_t>(ZipCryptoHeaderSize));
                return decode(k, Dest);
            }
            WipeZipCryptoKeys(keys);
        }
        asked = true;
        if (AskPassword(Entry.Name)) {
            FCancelled = CancelOnSkip;
            return false;
        }
    }
}

} // namespace vesk
