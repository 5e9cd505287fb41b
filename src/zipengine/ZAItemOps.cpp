// The public item operations: each checks the archive's state, selects entries and
// either runs one operation of the runner or changes the working directory, inside an
// update transaction when it modifies the archive.
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZANames.h"
#include "ZipArchiverEx.h"
#include "rtl/CodePage.h"
#include "rtl/FileInfo.h"
#include "rtl/SysUtils.h"

namespace vesk {

namespace {

// Every occurrence of What in Text, compared without case, becomes With.
std::string ReplaceAllIgnoreCase(const std::string& Text, const std::string& What, const std::string& With) {
    if (What.empty()) {
        return Text;
    }
    const auto fold = [](const std::string& S) {
        std::u32string out;
        for (std::size_t i = 0; i < S.size();) {
            out += UnicodeUpper(NextCodePoint(S, i));
        }
        return out;
    };
    // Positions in code points map back to byte offsets of Text.
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < Text.size();) {
        offsets.push_back(i);
        NextCodePoint(Text, i);
    }
    offsets.push_back(Text.size());
    const std::u32string t = fold(Text), w = fold(What);
    std::string out;
    std::size_t cp = 0;
    while (cp < t.size()) {
        if (t.compare(cp, w.size(), w) == 0) {
            out += With;
            cp += w.size();
        } else {
            out.append(Text, offsets[cp], offsets[cp + 1] - offsets[cp]);
            ++cp;
        }
    }
    return out;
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
        e.ExternalAttr = Attr;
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
                e.SourceStream.reset();
                e.OwnsSourceStream = false;
                throw;
            }
            e.SourceStream = std::move(copy);
            e.OwnsSourceStream = true;
            e.SourcePosition = 0;
        } else {
            // The caller's stream: held without ownership.
            e.SourceStream = std::shared_ptr<TStream>(&Stream, [](TStream*) {});
            e.OwnsSourceStream = false;
            e.SourcePosition = Position;
        }
        e.SourceFileName.clear();
        const std::int64_t size = Stream.Size();
        if (size >= static_cast<std::int64_t>(Zip64Marker32) || FZip64Mode == zmAlways) {
            e.NeedsZip64 = true;
            e.UncompSize = Zip64Marker32;
            e.Zip64UncompSize = static_cast<std::uint64_t>(size);
        } else {
            e.UncompSize = static_cast<std::uint32_t>(size);
        }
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
    TZAArchiveItem item;
    if (!FindFirst(OldName, item, AllEntriesAttr, "")) {
        throw EZAException(30, this, {OldName});
    }
    const std::int32_t found = item.SearchState.ItemIndex;
    UpdateWrapped(*this, [&] {
        TZADirArray& dir = FDirManager->Directory();
        const auto renameOne = [&](std::int32_t Index) {
            TDirItem& e = dir.ItemsPtr(Index);
            e.PreviousName = e.Name;
            const std::string renamed = ReplaceAllIgnoreCase(e.Name, OldName, NewName);
            dir.SetItemName(Index, renamed);
            TDirItem& r = dir.ItemsPtr(Index);
            r.NameLength = static_cast<std::uint16_t>(EncodeName(r.UTF8, r.Name).size());
            if (!r.Pending || r.Operation == poChangeAttr || r.Operation == poChangeComment) {
                r.Pending = true;
                r.Operation = poRename;
            }
        };
        renameOne(found);
        const TDirItem& f = dir.ItemsPtr(found);
        if ((f.ExternalAttr & faDirectory) != 0) {
            const std::string previous = f.PreviousName;
            TZAArchiveItem inner;
            for (bool more = FindFirst(previous + "*.*", inner, AllEntriesAttr, ""); more; more = FindNext(inner)) {
                if (inner.SearchState.ItemIndex != found) {
                    renameOne(inner.SearchState.ItemIndex);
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
            e.ExternalAttr = Attr | (e.ExternalAttr & faDirectory);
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
            e.Comment = Comment;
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
