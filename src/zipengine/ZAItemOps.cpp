// The public item operations: each checks the archive's state, selects entries and
// either runs one operation of the runner or changes the working directory, inside an
// update transaction when it modifies the archive.
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAFormat.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "ZipArchiverEx.h"
#include "rtl/CodePage.h"
#include "rtl/FileInfo.h"
#include "rtl/FileOps.h"
#include "rtl/SafePath.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace vesk {

namespace {

// The name Name gives an entry, as extraction takes it: split where the entry's host
// separates folders ("\" too in names from DOS and Windows hosts), its empty and "."
// parts dropped, joined by "/". Empty when it names no place inside the folder it is
// extracted to: an absolute name, one with a ".." part or a drive ("C:"), or no name.
std::string NormalEntryName(const std::string& Name, bool Backslash) {
    if (Name.empty() || Name.front() == '/' || (Backslash && Name.front() == '\\')) {
        return {};
    }
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= Name.size(); ++i) {
        if (i == Name.size() || Name[i] == '/' || (Backslash && Name[i] == '\\')) {
            const std::string_view part(Name.data() + start, i - start);
            if (part == "..") {
                return {};
            }
            if (!part.empty() && part != ".") {
                // Extraction drops a leading drive, so the entry would land elsewhere.
                if (out.empty() && part.size() == 2 && part[1] == ':' &&
                    std::isalpha(static_cast<unsigned char>(part[0]))) {
                    return {};
                }
                if (!out.empty()) {
                    out += '/';
                }
                out += part;
            }
            start = i + 1;
        }
    }
    return out;
}

// Where extraction puts an entry of this name and host: two entries with one place
// overwrite each other.
std::string PlaceOf(std::string_view Name, std::uint16_t VersionMadeBy) {
    return EntryPlace(Name, VersionMadeBy);
}

} // namespace

template <class F> static void UpdateWrapped(TZABaseArchiverEx& A, F&& Work) {
    A.BeginUpdate();
    try {
        Work();
    } catch (...) {
        A.CancelUpdate();
        throw;
    }
    A.EndUpdate();
}

std::int32_t TZABaseArchiverEx::AddFiles() {
    CheckActive();
    CheckCanModify();
    std::vector<std::string> exclusions = FExclusionMasks;
    exclusions.push_back(ResolvePath("", FFileName, FWorkingFolder));
    UpdateWrapped(*this, [&] { AddFilesFromList(FFileMasks, FOptions->SearchAttr(), exclusions, FOptions->Recurse()); });
    return 0;
}

std::int32_t TZABaseArchiverEx::AddFilesByMask(const std::string& Mask, std::int32_t SearchAttr,
                                               const std::string& ExclusionMask) {
    CheckActive();
    CheckCanModify();
    std::vector<std::string> exclusions;
    if (!ExclusionMask.empty()) {
        exclusions.push_back(ExclusionMask);
    }
    exclusions.push_back(ResolvePath("", FFileName, FWorkingFolder));
    if (!FCurrentVolumeFileName.empty() && FCurrentVolumeFileName != FFileName) {
        exclusions.push_back(ResolvePath("", FCurrentVolumeFileName, FWorkingFolder));
    }
    UpdateWrapped(*this, [&] { AddFilesFromList({Mask}, SearchAttr, exclusions, FOptions->Recurse()); });
    return 0;
}

void TZABaseArchiverEx::AddFromStream(const std::string& FileName, TStream& Stream, bool CopyToBuffer,
                                      std::int32_t Position, std::int32_t Count, std::uint32_t Attr,
                                      double FileDate) {
    CheckActive();
    CheckCanModify();
    FProgressActive = false;
    UpdateWrapped(*this, [&] {
        const std::string root = ResolvePath(FBaseDir, "", FWorkingFolder);
        const std::int32_t index = AddEntryForFile(FileName, root, false);
        if (index < 0) {
            return;
        }
        TDirItem& e = FDirManager->Directory().ItemsPtr(index);
        // DOS attributes alone get the mode a new file of that kind has.
        e.ExternalAttr = (Attr >> 16) != 0 ? Attr
                         : UnixExternalAttr(Attr, (Attr & faDirectory) != 0 ? DefaultFolderMode : DefaultFileMode);
        if (FileDate != 0) {
            const std::uint32_t dos = DateTimeToDosDateTime(FileDate);
            e.ModTime = static_cast<std::uint16_t>(dos & 0xFFFF);
            e.ModDate = static_cast<std::uint16_t>(dos >> 16);
        }
        if (CopyToBuffer) {
            auto copy = std::make_shared<TMemoryStream>();
            try {
                const std::int64_t saved = Stream.Position();
                Stream.SetPosition(Position);
                copy->CopyFrom(Stream, Count);
                Stream.SetPosition(saved);
                copy->SetPosition(0);
            } catch (...) {
                e.SourceStream().reset();
                e.OwnsSourceStream() = false;
                throw;
            }
            e.SourceStream() = std::move(copy);
            e.OwnsSourceStream() = true;
            e.SourcePosition() = 0;
        } else {
            // The caller's stream: held without ownership.
            e.SourceStream() = std::shared_ptr<TStream>(&Stream, [](TStream*) {});
            e.OwnsSourceStream() = false;
            e.SourcePosition() = Position;
        }
        e.SourceFileName().clear();
        SetSizeField(e, e.UncompSize, &TZip64Values::UncompSize, static_cast<std::uint64_t>(Stream.Size()));
    });
}

void TZABaseArchiverEx::ExtractItems() {
    CheckActive();
    CheckNoUpdate();
    SelectByMasks();
    ClearRecipients();
    ArchiverProcessFiles(poExtract);
    // What the masks asked for and could not be read is not extracted: said as a failure.
    // So is a directory rebuilt from the local headers, as a test says it, unless each
    // mask named an entry that was found: a mask may have matched entries no header is
    // left of, and nothing else would tell. An end record that only counts wrong loses
    // nothing.
    bool allFound = false;
    if (DirectoryRebuilt() && !FFileMasks.empty()) {
        std::unordered_set<std::string_view> names;
        const TZADirArray& dir = FDirManager->Directory();
        for (std::int32_t i = 0; i < dir.Count(); ++i) {
            names.insert(dir.ItemsPtr(i).Name);
        }
        allFound = std::all_of(FFileMasks.begin(), FFileMasks.end(),
                               [&](const std::string& M) { return names.count(M) > 0; });
    }
    ReportRebuiltDirectory(
        poExtract,
        [&](const std::string& Name) {
            return std::any_of(FFileMasks.begin(), FFileMasks.end(),
                               [&](const std::string& M) { return NameMatchesMask(Name, M); }) &&
                   std::none_of(FExclusionMasks.begin(), FExclusionMasks.end(),
                                [&](const std::string& M) { return NameMatchesMask(Name, M); });
        },
        false, !allFound);
}

void TZABaseArchiverEx::ExtractToStream(const std::string& FileName, TStream& Stream) {
    CheckActive();
    CheckNoUpdate();
    FProgressActive = false;
    const bool recurse = FOptions->Recurse();
    FOptions->SetRecurse(false);
    try {
        std::int32_t index = -1;
        if (!FindItemIndex(FileName, index)) {
            throw EZAException(15, this, {FileName});
        }
        ExtractEntryToStream(index, &Stream);
    } catch (...) {
        FOptions->SetRecurse(recurse);
        throw;
    }
    FOptions->SetRecurse(recurse);
}

void TZABaseArchiverEx::ExtractItemList(const std::vector<std::string>& Names) {
    CheckActive();
    CheckNoUpdate();
    SelectByNames(Names);
    ClearRecipients();
    ArchiverProcessFiles(poExtract);
}

void TZABaseArchiverEx::ExtractItemIndices(const std::vector<std::int32_t>& Indices) {
    CheckActive();
    CheckNoUpdate();
    SelectByIndices(Indices);
    ClearRecipients();
    ArchiverProcessFiles(poExtract);
}

std::int32_t TZABaseArchiverEx::DeleteItemList(const std::vector<std::string>& Names) {
    CheckActive();
    CheckCanModify();
    // A name that stands for no entry refuses the change before anything goes: the user
    // meant something the archive does not hold.
    std::vector<std::string> unmatched;
    const std::vector<std::int32_t> indices = IndicesOfNames(Names, &unmatched);
    if (!unmatched.empty()) {
        throw EZAException(15, this, {unmatched.front()});
    }
    SelectByIndices(indices);
    UpdateWrapped(*this, [&] { ArchiverProcessFiles(poDelete); });
    return 0;
}

std::int32_t TZABaseArchiverEx::DeleteItemIndices(const std::vector<std::int32_t>& Indices) {
    CheckActive();
    CheckCanModify();
    SelectByIndices(Indices);
    UpdateWrapped(*this, [&] { ArchiverProcessFiles(poDelete); });
    return 0;
}

void TZABaseArchiverEx::DeleteItemListToTrash(const std::vector<std::string>& Names,
                                              const std::string& StagingFolder) {
    CheckActive();
    // In the order of Names: a cancel keeps the names not reached yet.
    std::unordered_map<std::string_view, std::size_t> order;
    for (std::size_t k = 0; k < Names.size(); ++k) {
        order.emplace(Names[k], k);
    }
    // As a delete by names: one that stands for no entry refuses it all.
    std::vector<std::string> unmatched;
    std::vector<std::int32_t> indices = IndicesOfNames(Names, &unmatched);
    if (!unmatched.empty()) {
        throw EZAException(15, this, {unmatched.front()});
    }
    const auto rank = [&](std::int32_t Index) {
        std::string_view name = FDirManager->Directory().ItemsPtr(Index).Name;
        auto at = order.find(name);
        if (at == order.end() && !name.empty() && name.back() == '/') {
            at = order.find(name.substr(0, name.size() - 1));
        }
        // What a folder holds goes with the folder.
        for (auto p = name.find('/'); at == order.end() && p != std::string_view::npos; p = name.find('/', p + 1)) {
            at = order.find(name.substr(0, p));
            if (at == order.end()) {
                at = order.find(name.substr(0, p + 1));
            }
        }
        return at == order.end() ? Names.size() : at->second;
    };
    std::stable_sort(indices.begin(), indices.end(),
                     [&](std::int32_t A, std::int32_t B) { return rank(A) < rank(B); });
    DeleteItemIndicesToTrash(indices, StagingFolder);
}

void TZABaseArchiverEx::DeleteItemIndicesToTrash(const std::vector<std::int32_t>& Indices,
                                                 const std::string& StagingFolder) {
    CheckActive();
    CheckCanModify();
    CheckNoUpdate();
    const std::string folder = IncludeTrailingPathDelimiter(StagingFolder);
    // Every file lands straight in the staging folder, replacing an earlier copy; the
    // host's extract settings come back afterwards.
    const bool recurse = FOptions->Recurse();
    const bool createDirs = FOptions->CreateDirs();
    const TZAOverwriteMode overwrite = FOptions->OverwriteMode();
    const std::string baseDir = FBaseDir;
    const auto restore = [&] {
        FOptions->SetRecurse(recurse);
        FOptions->SetCreateDirs(createDirs);
        FOptions->SetOverwriteMode(overwrite);
        FBaseDir = baseDir;
    };
    FOptions->SetRecurse(false);
    FOptions->SetCreateDirs(false);
    FOptions->SetOverwriteMode(omAlways);
    FBaseDir = folder;
    std::size_t done = 0;
    // Extracting changes no entry's place: the indices hold until the one delete.
    const auto deleteDone = [&] {
        if (done > 0) {
            DeleteItemIndices({Indices.begin(), Indices.begin() + static_cast<std::ptrdiff_t>(done)});
        }
    };
    try {
        for (; done < Indices.size(); ++done) {
            const std::int32_t index = Indices[done];
            if (index < 0 || index >= FDirManager->Directory().Count()) {
                continue;
            }
            const TDirItem& e = FDirManager->Directory().ItemsPtr(index);
            const std::vector<std::string> parts =
                SafeEntryPathComponents(e.Name, BackslashSeparates(e.VersionMadeBy));
            if (parts.empty() || EntryNamesFolder(e)) {
                continue; // a folder entry holds nothing to keep
            }
            // A copy left from an earlier entry of the same name must not stand in for
            // this one when its extraction writes nothing (a skipped password).
            const std::string staged = folder + parts.back();
            DeleteFile(staged);
            ExtractItemIndices({index});
            if (FCancelled) {
                break;
            }
            if (FileExists(staged) && !MoveFileToTrash(staged)) {
                DeleteFile(staged);
            }
        }
    } catch (...) {
        restore();
        deleteDone();
        throw;
    }
    restore();
    if (done < Indices.size()) {
        // Cancelled: the entries not reached stay, and so does the state that says so.
        deleteDone();
        FCancelled = true;
        return;
    }
    // One commit for all of them.
    DeleteItemIndices(Indices);
}

void TZABaseArchiverEx::TestItems(const std::string& Mask, std::int32_t SearchAttr, const std::string& ExclusionMask) {
    CheckActive();
    CheckNoUpdate();
    SelectByMask(Mask, SearchAttr, ExclusionMask);
    ArchiverProcessFiles(poTest);
    ReportRebuiltDirectory(
        poTest,
        [&](const std::string& Name) {
            return NameMatchesMask(Name, Mask) || NameMatchesMask(ExtractFileName(Name), Mask);
        },
        true);
}

bool TZABaseArchiverEx::DirectoryRebuilt() const {
    return FIsOpen && FDirManager && FDirManager->Repaired;
}

std::vector<std::string> TZABaseArchiverEx::UnreadableEntries() const {
    return DirectoryRebuilt() ? FDirManager->Unreadable : std::vector<std::string>{};
}

std::string TZABaseArchiverEx::DirectoryDamage() const {
    if (!FIsOpen || !FDirManager || !FDirManager->CountDiffers) {
        return {};
    }
    return Format(ZADirectoryCountWrong, {static_cast<std::int64_t>(FDirManager->CountedEntries),
                                          static_cast<std::int64_t>(FDirManager->Directory().Count())});
}

void TZABaseArchiverEx::ReportRebuiltDirectory(TZAProcessOperation Operation,
                                               const std::function<bool(const std::string&)>& Wanted,
                                               bool Archive, bool Rebuilt) {
    if (FCancelled) {
        return;
    }
    if (Archive && !DirectoryDamage().empty()) {
        const EZAException damaged = EZAException::WithText(57, this, DirectoryDamage());
        TZAAction answer = fxaIgnore;
        DoProcessFileFailure(FFileName, Operation, damaged.NativeError(), damaged.ErrorCode(),
                             damaged.Message(), answer);
    }
    if (!DirectoryRebuilt()) {
        return;
    }
    TZAAction action = fxaIgnore;
    if (Rebuilt) {
        const EZAException damaged = EZAException::WithText(57, this, ZADirectoryRebuilt);
        DoProcessFileFailure(FFileName, Operation, damaged.NativeError(), damaged.ErrorCode(),
                             damaged.Message(), action);
    }
    for (const std::string& name : FDirManager->Unreadable) {
        if (action == fxaAbort) {
            break;
        }
        if (Wanted(name)) {
            const EZAException cut = EZAException::WithText(8, this, ZAEntryCutShort);
            DoProcessFileFailure(name, Operation, cut.NativeError(), cut.ErrorCode(), cut.Message(), action);
        }
    }
}

std::int32_t TZABaseArchiverEx::DeleteItems(const std::string& Mask, std::int32_t SearchAttr,
                                            const std::string& ExclusionMask) {
    CheckActive();
    CheckCanModify();
    // A name an entry is stored under is that entry, as Info-ZIP's "zip -d" takes it: "d"
    // is the file d and not the folder d/ beside it, and "a.txt" not "sub/a.txt". A name
    // that ends in "/" is a folder: its entry, if it has one, and all it holds, whether
    // the archive has entries for its folders or not. Only a name no entry has is
    // matched as a mask; without wildcards it also names a folder with all it holds
    // ("a" is "a/", "a/x.txt" and "a/y.txt", folder entry or not), as a rename of it
    // moves them all. The folder a name ending in "/" names is that very folder, whatever
    // characters its name has: "a*b/" is the folder of that name, never "axyb/".
    const bool folderName = !Mask.empty() && Mask.back() == '/';
    if (HasEntryNamed(Mask)) {
        SelectByStoredName(Mask, SearchAttr, ExclusionMask);
        if (folderName) {
            SelectFolderContents(Mask, SearchAttr, ExclusionMask);
        }
    } else {
        SelectByMask(Mask, SearchAttr, ExclusionMask);
        if (folderName || Mask.find_first_of("*?") == std::string::npos) {
            SelectFolderContents(Mask, SearchAttr, ExclusionMask);
        }
    }
    // A name or mask that matches nothing is no success.
    const TZADirArray& dir = FDirManager->Directory();
    bool any = false;
    for (std::int32_t i = 0; i < dir.Count() && !any; ++i) {
        any = dir.ItemsPtr(i).Selected;
    }
    if (!any) {
        throw EZAException(15, this, {Mask});
    }
    UpdateWrapped(*this, [&] { ArchiverProcessFiles(poDelete); });
    return 0;
}

std::int32_t TZABaseArchiverEx::UpdateItems(const std::string& Mask, std::int32_t SearchAttr,
                                            const std::string& ExclusionMask) {
    CheckActive();
    CheckCanModify();
    SelectByMask(Mask, SearchAttr, ExclusionMask);
    UpdateWrapped(*this, [&] { ArchiverProcessFiles(poUpdate); });
    return 0;
}

std::int32_t TZABaseArchiverEx::FreshenItems(const std::string& Mask, std::int32_t SearchAttr,
                                             const std::string& ExclusionMask) {
    return UpdateItems(Mask, SearchAttr, ExclusionMask);
}

void TZABaseArchiverEx::VerifyItems(const std::string& Mask, std::int32_t SearchAttr,
                                    const std::string& ExclusionMask) {
    CheckActive();
    CheckNoUpdate();
    // A name an entry has is that entry alone, as for its comment and attributes.
    std::int32_t index = -1;
    if (FindExactName(Mask, index)) {
        SelectByIndices({index});
    } else {
        SelectByMask(Mask, SearchAttr, ExclusionMask);
    }
    ClearRecipients();
    ArchiverProcessFiles(poVerify);
}

void TZABaseArchiverEx::PlayItems() {
    CheckActive();
    CheckNoUpdate();
    SelectByMasks();
    ClearRecipients();
    ArchiverProcessFiles(poPlay);
}

void TZABaseArchiverEx::RenameItem(const std::string& OldName, const std::string& NewName) {
    CheckActive();
    CheckWritable();
    // An entry of exactly that name wins over any that the name would match as a mask
    // ("a*.txt" is a name of its own, not every "a...txt").
    std::int32_t found = -1;
    if (!FindExactName(OldName, found)) {
        TZAArchiveItem item;
        if (!FindFirst(OldName, item, AllEntriesAttr, "")) {
            throw EZAException(30, this, {OldName});
        }
        found = item.SearchState.ItemIndex;
    }
    TZADirArray& dir = FDirManager->Directory();
    const std::string from = ExcludeTrailingPathDelimiter(OldName);
    const std::string to = ExcludeTrailingPathDelimiter(NewName);
    // Every new name is settled and checked before anything changes, so that a refused
    // rename leaves the archive as it was. A new name is stored as extraction takes it
    // ("dir/./a.txt" is "dir/a.txt"), so that what the checks see is what readers get.
    std::vector<std::pair<std::int32_t, std::string>> renames;
    {
        const TDirItem& f = dir.ItemsPtr(found);
        const std::string name = f.Name;
        const bool backslash = BackslashSeparates(f.VersionMadeBy);
        // A folder of a DOS or Windows host may end in "\" where others end in "/".
        const bool endsAsFolder = !name.empty() && (name.back() == '/' || (backslash && name.back() == '\\'));
        const bool folder = (f.ExternalAttr & faDirectory) != 0 || endsAsFolder;
        // The entry's name and the name it was asked by, with the separators as "/".
        std::string bare = ExcludeTrailingPathDelimiter(name);
        std::string asked = from;
        if (backslash) {
            std::replace(bare.begin(), bare.end(), '\\', '/');
            std::replace(asked.begin(), asked.end(), '\\', '/');
            bare = ExcludeTrailingPathDelimiter(bare);
            asked = ExcludeTrailingPathDelimiter(asked);
        }
        // The entry found: the whole name, or its last component, takes the new name.
        const std::string target = NormalEntryName(to, backslash);
        const std::string renamed =
            target.empty()
                ? target
                : NormalEntryName(bare == asked ? target : ExtractFilePath(bare) + ExtractFileName(target),
                                  backslash);
        if (renamed.empty()) {
            throw EZAException::WithText(30, this, Format(ZARenameUnsafeName, {OldName, NewName}));
        }
        renames.emplace_back(found, endsAsFolder ? renamed + "/" : renamed);
        if (folder) {
            // What the folder holds moves with it: only the leading folder part changes,
            // and only where it is exactly this folder ("Dir/" is another folder). An
            // entry from a DOS or Windows host may name the folder with "\".
            const std::string oldPrefix = bare + "/";
            const std::string newPrefix = renamed + "/";
            for (std::int32_t i = 0; i < dir.Count(); ++i) {
                const TDirItem& e = dir.ItemsPtr(i);
                std::string other = e.Name;
                if (BackslashSeparates(e.VersionMadeBy)) {
                    std::replace(other.begin(), other.end(), '\\', '/');
                }
                if (i != found && other.starts_with(oldPrefix)) {
                    renames.emplace_back(i, newPrefix + other.substr(oldPrefix.size()));
                }
            }
        }
    }
    {
        // A place another entry is extracted to is taken: two entries of one place
        // would leave one of them behind on extraction. So are the folders that hold
        // other entries: a file of that name could not be written beside them.
        std::vector<bool> moving(static_cast<std::size_t>(dir.Count()), false);
        for (const auto& r : renames) {
            moving[static_cast<std::size_t>(r.first)] = true;
        }
        std::unordered_set<std::string> taken;
        std::unordered_set<std::string> folders;
        // The places of files: none of them can be a folder of a new name.
        std::unordered_set<std::string> files;
        for (std::int32_t i = 0; i < dir.Count(); ++i) {
            if (!moving[static_cast<std::size_t>(i)]) {
                const TDirItem& e = dir.ItemsPtr(i);
                std::string place = PlaceOf(e.Name, e.VersionMadeBy);
                if ((e.ExternalAttr & faDirectory) == 0 && !e.Name.empty() && e.Name.back() != '/') {
                    files.insert(place);
                }
                for (auto p = place.rfind('/'); p != std::string::npos && p > 0;
                     p = place.rfind('/', p - 1)) {
                    if (!folders.insert(place.substr(0, p)).second) {
                        break; // its parents are in already
                    }
                }
                taken.insert(std::move(place));
            }
        }
        for (const auto& r : renames) {
            const std::string place = PlaceOf(r.second, dir.ItemsPtr(r.first).VersionMadeBy);
            if (taken.count(place) != 0) {
                throw EZAException::WithText(30, this,
                                             Format(ZARenameNameTaken, {OldName, NewName, r.second}));
            }
            if (folders.count(place) != 0) {
                throw EZAException::WithText(30, this,
                                             Format(ZARenameFolderTaken, {OldName, NewName, place}));
            }
            for (auto p = place.find('/'); p != std::string::npos; p = place.find('/', p + 1)) {
                if (files.count(place.substr(0, p)) != 0) {
                    throw EZAException::WithText(
                        30, this, Format(ZARenameNameTaken, {OldName, NewName, place.substr(0, p)}));
                }
            }
        }
    }
    // A comment beyond ASCII goes in the encoding the new name gives the entry: one that
    // encoding cannot hold, or holds in too many bytes, refuses the rename, never a
    // comment changed on the way.
    for (const auto& [index, name] : renames) {
        const TDirItem& e = dir.ItemsPtr(index);
        const std::string_view comment = e.Comment.view();
        if (std::all_of(comment.begin(), comment.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            continue;
        }
        const bool utf8 = !IsByteName(name) && (StoresNameAsUtf8(false, name) || e.CommentUTF8 || e.UTF8);
        if (!TextFitsEncoding(utf8, comment)) {
            throw EZAException::WithText(30, this, Format(ZARenameCommentNotStorable, {OldName, NewName}));
        }
        if (const std::size_t stored = EncodeName(utf8, comment).size(); stored > MaxEntryCommentBytes) {
            throw EZAException::WithText(30, this,
                                         Format(ZARenameCommentTooLong, {OldName, NewName,
                                                                         static_cast<std::int64_t>(stored),
                                                                         static_cast<std::int64_t>(MaxEntryCommentBytes)}));
        }
    }
    UpdateWrapped(*this, [&] {
        for (const auto& [index, name] : renames) {
            TDirItem& e = dir.ItemsPtr(index);
            e.PreviousName() = e.Name;
            dir.SetItemName(index, name);
            TDirItem& r = dir.ItemsPtr(index);
            // A new name that is not plain ASCII goes to UTF-8 as a new entry's would.
            if (IsByteName(r.Name.str())) {
                // Bytes that are no UTF-8 go as they are, unflagged, and only readers
                // of names made on Unix take them as bytes: the entry says so, with
                // its attributes as a Unix entry keeps them.
                r.UTF8 = false;
                if (!UnixHostNames(r.VersionMadeBy)) {
                    const bool folder =
                        (r.ExternalAttr & faDirectory) != 0 || (!r.Name.empty() && r.Name.back() == '/');
                    r.ExternalAttr = UnixExternalAttr(r.ExternalAttr & 0xFFFF,
                                                      folder ? DefaultFolderMode : DefaultFileMode);
                    r.VersionMadeBy = static_cast<std::uint16_t>(HostUnix << 8 | (r.VersionMadeBy & 0xFF));
                }
            } else if (StoresNameAsUtf8(false, r.Name) || r.CommentUTF8) {
                // UTF-8 with the flag, also for an entry from a DOS or Windows host:
                // every reader takes a flagged name as UTF-8. A comment in UTF-8 keeps
                // the flag on a plain new name.
                r.UTF8 = true;
            }
            if (!r.UTF8 && r.CommentUTF8) {
                // Unflagged, the comment goes in code page 437 with the name.
                r.CommentUTF8 = false;
            }
            // Info-ZIP's copy of the old name would stand for it, or fail its check.
            r.ExtraFields.erase(
                std::remove_if(r.ExtraFields.begin(), r.ExtraFields.end(),
                               [](const TZAExtraFieldDataBlock& b) { return b.Tag == tagUnicodePath; }),
                r.ExtraFields.end());
            // The flag says what the new name's bytes are, in both headers.
            r.Flags = static_cast<std::uint16_t>(r.UTF8 ? r.Flags | flagUtf8 : r.Flags & ~flagUtf8);
            r.NameLength = static_cast<std::uint16_t>(EncodeName(r.UTF8, r.Name).size());
            if (!r.Pending || r.Operation == poChangeAttr || r.Operation == poChangeComment) {
                r.Pending = true;
                r.Operation = poRename;
            }
        }
        // The folders held are no longer those the adds of this update were checked by.
        FHeldFoldersMade = false;
    });
}

std::vector<std::int32_t> TZABaseArchiverEx::EntriesOfMask(const std::string& Mask) {
    // A name an entry has is that entry alone ("a?.txt" is a name of its own, "d" the
    // file beside a folder "d/"); any other is a mask.
    std::int32_t index = -1;
    if (FindExactName(Mask, index)) {
        return {index};
    }
    TZAArchiveItem item;
    if (!FindFirst(Mask, item, AllEntriesAttr, "")) {
        throw EZAException(31, this, {Mask});
    }
    std::vector<std::int32_t> out;
    for (bool more = true; more; more = FindNext(item)) {
        out.push_back(item.SearchState.ItemIndex);
    }
    return out;
}

void TZABaseArchiverEx::SetItemsAttributes(const std::string& Mask, std::uint32_t Attr) {
    CheckActive();
    CheckWritable();
    const std::vector<std::int32_t> entries = EntriesOfMask(Mask);
    UpdateWrapped(*this, [&] {
        TZADirArray& dir = FDirManager->Directory();
        for (const std::int32_t index : entries) {
            TDirItem& e = dir.ItemsPtr(index);
            const std::uint32_t dos = Attr | (e.ExternalAttr & faDirectory);
            // An entry with a Unix mode keeps one (the entry's, unless Attr brings its
            // own upper half), agreeing with the new read-only bit.
            const bool unixMode = (e.VersionMadeBy >> 8) == HostUnix && (e.ExternalAttr >> 16) != 0;
            if (unixMode) {
                const std::uint32_t mode = (Attr >> 16) != 0 ? Attr >> 16 : e.ExternalAttr >> 16;
                e.ExternalAttr = UnixExternalAttr(dos & 0xFFFF, mode);
            } else {
                e.ExternalAttr = dos;
            }
            if (!e.Pending) {
                e.Pending = true;
                e.Operation = poChangeAttr;
            }
        }
    });
}

void TZABaseArchiverEx::SetItemsComment(const std::string& Mask, const std::string& Comment) {
    CheckActive();
    CheckWritable();
    std::vector<std::int32_t> entries = EntriesOfMask(Mask);
    // A comment goes in the encoding the entry's flag will say, which is the name's:
    // readers tell both by the UTF-8 flag. Code page 437 holds few characters: a comment
    // beyond plain ASCII is written in UTF-8 with the flag wherever the name's bytes read
    // the same under it, or where the entry carries the flag already (on a name whose
    // bytes are not UTF-8), in code page 437 only where that holds every character.
    // Its size is counted in the bytes stored. An entry that cannot take it fails alone
    // and keeps its comment; where none can, the change is refused as a whole.
    const bool plainComment = std::all_of(Comment.begin(), Comment.end(),
                                          [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::vector<std::int32_t> toUtf8;
    std::vector<std::int32_t> commentUtf8;
    {
        const TZADirArray& dir = FDirManager->Directory();
        // Each entry that cannot take the comment: the refusal of the whole change, and
        // the failure of that entry alone.
        std::vector<std::tuple<std::int32_t, std::string, std::string>> refused;
        for (const std::int32_t index : entries) {
            const TDirItem& e = dir.ItemsPtr(index);
            bool utf8 = e.UTF8;
            bool utf8Name = false, utf8Comment = false;
            if (!plainComment) {
                // The flag would hide a Unicode Path name from the peers that show it.
                const TBytes bytes = FDirManager->NameBytes(e);
                if (NameReadsSameAsUtf8(bytes, e.Name) && !HasOtherUnicodeName(e, bytes)) {
                    utf8Name = utf8 = true;
                } else if ((e.Flags & flagUtf8) != 0) {
                    utf8Comment = utf8 = true;
                } else if (e.UTF8 || !TextFitsEncoding(false, Comment)) {
                    refused.emplace_back(index, Format(ZACommentNotStorable, {e.Name.str()}),
                                         Format(ZAEntryCommentNotStorable, {e.Name.str()}));
                    continue;
                }
            }
            const std::size_t stored = plainComment ? Comment.size() : EncodeName(utf8, Comment).size();
            if (stored > MaxEntryCommentBytes) {
                refused.emplace_back(
                    index,
                    Format(ZACommentTooLong, {NameStart(e.Name.str()), static_cast<std::int64_t>(stored),
                                              static_cast<std::int64_t>(MaxEntryCommentBytes)}),
                    Format(ZAEntryCommentTooLong, {e.Name.str(), static_cast<std::int64_t>(stored),
                                                   static_cast<std::int64_t>(MaxEntryCommentBytes)}));
                continue;
            }
            if (utf8Name) {
                toUtf8.push_back(index);
            } else if (utf8Comment) {
                commentUtf8.push_back(index);
            }
        }
        if (!refused.empty() && refused.size() == entries.size()) {
            throw EZAException::WithText(30, this, std::get<1>(refused.front()));
        }
        for (const auto& [index, whole, alone] : refused) {
            const EZAException failure = EZAException::WithText(30, this, alone);
            TZAAction action = fxaIgnore;
            DoProcessFileFailure(dir.ItemsPtr(index).Name.str(), poChangeComment, failure.NativeError(),
                                 failure.ErrorCode(), failure.Message(), action);
            if (action == fxaAbort) {
                return; // nothing changes
            }
            entries.erase(std::find(entries.begin(), entries.end(), index));
        }
    }
    UpdateWrapped(*this, [&] {
        TZADirArray& dir = FDirManager->Directory();
        for (const std::int32_t index : toUtf8) {
            TDirItem& e = dir.ItemsPtr(index);
            e.UTF8 = true;
            e.Flags |= flagUtf8;
        }
        for (const std::int32_t index : entries) {
            dir.ItemsPtr(index).CommentUTF8 = false;
        }
        for (const std::int32_t index : commentUtf8) {
            dir.ItemsPtr(index).CommentUTF8 = true;
        }
        for (const std::int32_t index : entries) {
            TDirItem& e = dir.ItemsPtr(index);
            dir.SetItemComment(index, Comment);
            e.CommentLength = static_cast<std::uint16_t>(EncodeName(e.UTF8 || e.CommentUTF8, Comment).size());
            if (!e.Pending) {
                e.Pending = true;
                e.Operation = poChangeComment;
            }
        }
    });
}

void TZABaseArchiverEx::RewriteLocalHeaders(const std::string& Mask) {
    CheckActive();
    CheckWritable();
    TZAArchiveItem item;
    if (!FindFirst(Mask, item, AllEntriesAttr, "")) {
        throw EZAException(31, this, {Mask});
    }
    UpdateWrapped(*this, [&] {
        TZADirArray& dir = FDirManager->Directory();
        for (bool more = true; more; more = FindNext(item)) {
            TDirItem& e = dir.ItemsPtr(item.SearchState.ItemIndex);
            if (!e.Pending) {
                e.Pending = true;
                e.Operation = poRenameLF;
            }
        }
    });
}

} // namespace vesk
