// The public item operations: each checks the archive's state, selects entries and
// either runs one operation of the runner or changes the working directory, inside an
// update transaction when it modifies the archive.
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZANames.h"
#include "ZipArchiverEx.h"
#include "rtl/CodePage.h"
#include "rtl/FileInfo.h"
#include "rtl/FileOps.h"
#include "rtl/SafePath.h"
#include "rtl/SysUtils.h"

namespace vesk {

namespace {

std::u32string Folded(const std::string& S) {
    std::u32string out;
    for (std::size_t i = 0; i < S.size();) {
        out += UnicodeUpper(NextCodePoint(S, i));
    }
    return out;
}

bool SameIgnoringCase(const std::string& A, const std::string& B) {
    return Folded(A) == Folded(B);
}

// Length in bytes of Prefix at the start of Text when it is there, whatever the case
// of its letters; npos otherwise.
std::size_t PrefixLengthIgnoringCase(const std::string& Text, const std::string& Prefix) {
    const std::u32string p = Folded(Prefix);
    std::size_t i = 0, k = 0;
    while (k < p.size()) {
        if (i >= Text.size() || UnicodeUpper(NextCodePoint(Text, i)) != p[k]) {
            return std::string::npos;
        }
        ++k;
    }
    return i;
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

std::int32_t TZABaseArchiverEx::DeleteItemList(const std::vector<std::string>& Names) {
    CheckActive();
    CheckCanModify();
    SelectByNames(Names);
    UpdateWrapped(*this, [&] { ArchiverProcessFiles(poDelete); });
    return 0;
}

void TZABaseArchiverEx::DeleteItemListToTrash(const std::vector<std::string>& Names,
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
    const auto deleteDone = [&] {
        if (done > 0) {
            DeleteItemList({Names.begin(), Names.begin() + static_cast<std::ptrdiff_t>(done)});
        }
    };
    try {
        for (; done < Names.size(); ++done) {
            std::int32_t index = -1;
            if (!FindExactName(Names[done], index)) {
                continue;
            }
            const TDirItem& e = FDirManager->Directory().ItemsPtr(index);
            const std::vector<std::string> parts =
                SafeEntryPathComponents(e.Name, BackslashSeparates(e.VersionMadeBy));
            if (parts.empty() || (e.ExternalAttr & faDirectory) != 0 || e.Name.back() == '/') {
                continue; // a folder entry holds nothing to keep
            }
            // A copy left from an earlier entry of the same name must not stand in for
            // this one when its extraction writes nothing (a skipped password).
            const std::string staged = folder + parts.back();
            DeleteFile(staged);
            ExtractItemList({Names[done]});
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
    if (done < Names.size()) {
        // Cancelled: the entries not reached stay, and so does the state that says so.
        deleteDone();
        FCancelled = true;
        return;
    }
    // One commit for all of them.
    DeleteItemList(Names);
}

void TZABaseArchiverEx::TestItems(const std::string& Mask, std::int32_t SearchAttr, const std::string& ExclusionMask) {
    CheckActive();
    CheckNoUpdate();
    SelectByMask(Mask, SearchAttr, ExclusionMask);
    ArchiverProcessFiles(poTest);
}

std::int32_t TZABaseArchiverEx::DeleteItems(const std::string& Mask, std::int32_t SearchAttr,
                                            const std::string& ExclusionMask) {
    CheckActive();
    CheckCanModify();
    SelectByMask(Mask, SearchAttr, ExclusionMask);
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
    SelectByMask(Mask, SearchAttr, ExclusionMask);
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
    UpdateWrapped(*this, [&] {
        TZADirArray& dir = FDirManager->Directory();
        const std::string from = ExcludeTrailingPathDelimiter(OldName);
        const std::string to = ExcludeTrailingPathDelimiter(NewName);
        const auto setName = [&](std::int32_t Index, const std::string& Name) {
            TDirItem& e = dir.ItemsPtr(Index);
            e.PreviousName() = e.Name;
            dir.SetItemName(Index, Name);
            TDirItem& r = dir.ItemsPtr(Index);
            // A new name that is not plain ASCII goes to UTF-8 as a new entry's would;
            // an entry from a DOS or Windows host keeps code page 437 while it holds
            // the name, since its readers apply that code page even to flagged names.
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
            } else if (!r.UTF8 && StoresNameAsUtf8(false, r.Name) &&
                       ((r.VersionMadeBy >> 8) == HostUnix ||
                        DecodeName(false, EncodeName(false, r.Name)) != r.Name.str())) {
                r.UTF8 = true;
            }
            // The flag says what the new name's bytes are, in both headers.
            r.Flags = static_cast<std::uint16_t>(r.UTF8 ? r.Flags | flagUtf8 : r.Flags & ~flagUtf8);
            r.NameLength = static_cast<std::uint16_t>(EncodeName(r.UTF8, r.Name).size());
            if (!r.Pending || r.Operation == poChangeAttr || r.Operation == poChangeComment) {
                r.Pending = true;
                r.Operation = poRename;
            }
        };
        // The entry found: the whole name, or its last component, takes the new name.
        const auto renameOne = [&](std::int32_t Index) {
            const std::string name = dir.ItemsPtr(Index).Name;
            const bool folder = !name.empty() && name.back() == '/';
            const std::string bare = ExcludeTrailingPathDelimiter(name);
            std::string renamed;
            if (SameIgnoringCase(bare, from)) {
                renamed = to;
            } else {
                renamed = ExtractFilePath(bare) + ExtractFileName(to);
            }
            setName(Index, folder ? renamed + "/" : renamed);
        };
        renameOne(found);
        const TDirItem& f = dir.ItemsPtr(found);
        if ((f.ExternalAttr & faDirectory) != 0 || (!f.PreviousName().empty() && f.PreviousName().back() == '/')) {
            // What the folder holds moves with it: only the leading folder part changes.
            const std::string oldPrefix = IncludeTrailingPathDelimiter(ExcludeTrailingPathDelimiter(f.PreviousName()));
            const std::string newPrefix = IncludeTrailingPathDelimiter(ExcludeTrailingPathDelimiter(f.Name));
            for (std::int32_t i = 0; i < dir.Count(); ++i) {
                if (i == found) {
                    continue;
                }
                const std::string name = dir.ItemsPtr(i).Name;
                const std::size_t n = PrefixLengthIgnoringCase(name, oldPrefix);
                if (n != std::string::npos) {
                    setName(i, newPrefix + name.substr(n));
                }
            }
        }
    });
}

void TZABaseArchiverEx::SetItemsAttributes(const std::string& Mask, std::uint32_t Attr) {
    CheckActive();
    TZAArchiveItem item;
    if (!FindFirst(Mask, item, AllEntriesAttr, "")) {
        throw EZAException(31, this, {Mask});
    }
    UpdateWrapped(*this, [&] {
        TZADirArray& dir = FDirManager->Directory();
        for (bool more = true; more; more = FindNext(item)) {
            TDirItem& e = dir.ItemsPtr(item.SearchState.ItemIndex);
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
    TZAArchiveItem item;
    if (!FindFirst(Mask, item, AllEntriesAttr, "")) {
        throw EZAException(31, this, {Mask});
    }
    UpdateWrapped(*this, [&] {
        TZADirArray& dir = FDirManager->Directory();
        for (bool more = true; more; more = FindNext(item)) {
            TDirItem& e = dir.ItemsPtr(item.SearchState.ItemIndex);
            dir.SetItemComment(item.SearchState.ItemIndex, Comment);
            e.CommentLength = static_cast<std::uint16_t>(EncodeName(e.UTF8, Comment).size());
            if (!e.Pending) {
                e.Pending = true;
                e.Operation = poChangeComment;
            }
        }
    });
}

void TZABaseArchiverEx::RewriteLocalHeaders(const std::string& Mask) {
    CheckActive();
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
