// The main window's commands on the entries of the open archive and on the ZIP archive
// as a whole: Extract (also with the master key), Delete, Rename, Comment, Test, Split,
// Make EXE and Convert EXE to ZIP.

#include "ZipSFX.h"
#include "qel7ZipForm.h"
#include "qelArchiveForm.h"
#include "qelDeleteFile.h"
#include "qelDialogSupport.h"
#include "qelExtractFile.h"
#include "qelGlobal.h"
#include "qelMain.h"
#include "qelMainInternal.h"
#include "qelRenameFile.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "qelZipForm.h"
#include "qelZipSplit.h"

#include <QCoreApplication>

#include <optional>

namespace vesk {

// --- Extract ----------------------------------------------------------------------------

TfrmExtract& TfrmMain::ExtractForm() {
    if (ExtractFormGlobal != nullptr) {
        return *ExtractFormGlobal;
    }
    if (!FOwnExtractForm) {
        FOwnExtractForm = std::make_unique<TfrmExtract>();
    }
    return *FOwnExtractForm;
}

void TfrmMain::mnuActionsExtractClick() {
    ExtractFilesCommand(false);
}

void TfrmMain::mnuActionsExtractMasterkeyClick() {
    ExtractFilesCommand(true);
}

void TfrmMain::ExtractFilesCommand(bool UseMasterKey) {
    if (CurrentView == nullptr || CurrentView->FileCount == 0 || BusyFlag == 1 || !ConfirmStopAudio()) {
        return;
    }
    TfrmBaseZip& view = *CurrentView;
    TModalBracket bracket(*this);
    TfrmExtract& dialog = ExtractForm();
    dialog.SetAllowSelected(view.SelectedCount > 0);
    if (dialog.exec() != mrOk || !ArchiveStillAsRead()) {
        return;
    }
    const std::string folder = dialog.GetExtractDir();
    const bool createFolders = dialog.CreateFolders;
    // The busy state, the progress display and the Cancel button come back on every
    // way out, an exception included.
    struct TRestore {
        TfrmMain& Main;
        TfrmBaseZip& View;
        ~TRestore() {
            View.HideProgress();
            View.HideOperationPanel();
            View.SetNormalCursor();
            Main.EndBusyOperation();
        }
    } restore{*this, view};
    BeginBusyOperation();
    QCoreApplication::processEvents();
    view.ShowProgress();
    view.ShowOperationPanel();
    if (ViewKind == avkZip || ViewKind == avkAudioZip) {
        if (TfrmZip* zip = AsZipView(&view)) {
            zip->SetOverwriteMode(dialog.OverwriteMode);
            zip->SetPassword(std::string());
            zip->ZipArchive().UseMasterKey = UseMasterKey;
        }
    } else if (ViewKind == avkOther) {
        if (auto* arc = dynamic_cast<TfrmArchive*>(&view)) {
            arc->SetOverwriteMode(static_cast<std::uint8_t>(dialog.OverwriteMode));
        }
    }
    auto* sevenZip = ViewKind == avkSevenZip ? dynamic_cast<Tfrm7Zip*>(&view) : nullptr;
    if (sevenZip != nullptr) {
        sevenZip->SetOverwriteMode(static_cast<std::uint8_t>(dialog.OverwriteMode));
    }
    // The outside-library view takes the overwrite mode with its own version.
    view.SetBusyCursor();
    switch (dialog.GetFilesChoice()) {
    case 0: {
        if (sevenZip != nullptr) {
            // The 7-Zip view's items by index, one or several.
            std::vector<int> indices;
            for (int node : view.SelectedNodes()) {
                indices.push_back(view.GetNodeData(node).ItemIndex);
            }
            if (indices.size() == 1) {
                sevenZip->ExtractItem(indices.front(), folder, createFolders);
            } else if (!indices.empty()) {
                sevenZip->ExtractItems(indices, folder, true, createFolders);
            }
            break;
        }
        // The chosen items by their places, never as masks ("a.txt" would also take
        // "sub/a.txt") nor by name (of two entries of one name only the chosen one).
        std::vector<int> indices;
        for (int node : view.SelectedNodes()) {
            indices.push_back(view.GetNodeData(node).ItemIndex);
        }
        if (!indices.empty()) {
            view.ExtractItemIndexList(indices, folder, createFolders);
        }
        break;
    }
    case 1:
        view.ExtractAll(folder, createFolders);
        break;
    default:
        view.ExtractFiles(dialog.GetFileMask(), folder, true, createFolders);
        break;
    }
    if (dialog.GetOpenExplorerWindow() && DirectoryExists(folder)) {
        ShowFolderWindow(folder);
    }
}

// --- Delete, rename and comment ---------------------------------------------------------

void TfrmMain::mnuActionsDeleteClick() {
    if (CurrentView == nullptr || ViewKind != avkZip || !ConfirmStopAudio()) {
        return;
    }
    TfrmZip* zip = AsZipView(CurrentView);
    if (zip == nullptr) {
        return;
    }
    TfrmDelete dialog;
    TModalBracket bracket(*this);
    dialog.SelectionAvailable = GetSelectedCount() > 0;
    if (dialog.exec() != mrOk || !ArchiveStillAsRead()) {
        return;
    }
    std::vector<int> nodes;
    if (dialog.DeleteAllFiles()) {
        // Every node, folder entries included.
        for (int node = 0; node < zip->GetNodeCount(); ++node) {
            nodes.push_back(node);
        }
    } else {
        nodes = zip->SelectedNodes();
    }
    // The chosen items by their places in the archive: by name, two entries of one name
    // would both go when one was chosen.
    std::vector<int> indices;
    for (int node : nodes) {
        indices.push_back(zip->GetNodeData(node).ItemIndex);
    }
    // With the recycle-bin option the view keeps each file in the trash first; when
    // that fails part way, the list shows what the archive still holds.
    try {
        TBusyOperation busy(*this, *zip);
        zip->DeleteItemIndices(indices, ProgramOptions.UseRecBin);
    } catch (...) {
        zip->ClearList();
        zip->RefreshList();
        zip->UpdateStatusTotals();
        throw;
    }
    zip->ClearList();
    zip->RefreshList();
    zip->show();
    zip->UpdateStatusTotals();
    if (zip->FileCount == 0) {
        EnableNewZipCommands();
    }
}

void TfrmMain::mnuActionsRenameClick() {
    if (CurrentView == nullptr || ViewKind != avkZip || CurrentView->SelectedCount == 0 ||
        !ConfirmStopAudio()) {
        return;
    }
    TfrmZip* zip = AsZipView(CurrentView);
    if (zip == nullptr) {
        return;
    }
    int node = zip->FocusedNode();
    if (node < 0) {
        const std::vector<int> selected = zip->SelectedNodes();
        if (selected.empty()) {
            return;
        }
        node = selected.front();
    }
    const int index = zip->GetNodeData(node).ItemIndex;
    TArchiveItem item;
    zip->GetItem(index, item);
    TfrmRenameFile dialog;
    TModalBracket bracket(*this);
    dialog.FileName = item.FileName;
    if (dialog.exec() != mrOk) {
        return;
    }
    const std::string newName = dialog.FileName;
    if (newName.empty() || newName == item.FileName || !ArchiveStillAsRead()) {
        return;
    }
    zip->ZipArchive().Options().SetUTF8(ProgramOptions.UseUTF8);
    // The entry is named as it is stored: a folder "d/" by its separator too, so that a
    // file "d" beside it is not taken for it.
    const TZADirArray* dir = zip->ZipArchive().Directory();
    const std::string stored = dir != nullptr && index >= 0 && index < dir->Count()
                                   ? std::string(dir->ItemsPtr(index).Name.str())
                                   : item.Path + item.FileName;
    zip->RenameItem(stored, item.Path + newName);
    zip->SetNodeName(node, newName);
    zip->ZipView->viewport()->repaint();
}

void TfrmMain::mnuActionsCommentClick() {
    // The comment offered for editing is the list's: it must be the file's.
    if (CurrentView != nullptr && ViewKind == avkZip && ArchiveStillAsRead()) {
        EditArchiveComment();
    }
}

// --- The ZIP archive as a whole ---------------------------------------------------------

void TfrmMain::mnuToolsZipTestClick() {
    if (CurrentView == nullptr || ViewKind != avkZip || !ConfirmStopAudio()) {
        return;
    }
    if (TfrmZip* zip = AsZipView(CurrentView)) {
        if (BusyFlag == 1 || !ArchiveStillAsRead()) {
            return;
        }
        // The bar and Cancel last as long as the test; its results come after them.
        std::optional<TBusyOperation> busy(std::in_place, *this, *zip);
        zip->TestArchive([&busy] { busy.reset(); });
    }
}

void TfrmMain::mnuActionsSplitClick() {
    if (BusyFlag == 1 || CurrentView == nullptr || ViewKind != avkZip || CurrentView->FileCount == 0 ||
        ZipViewIsSpanned() || ZipViewIsSelfExtractor() || !ConfirmStopAudio()) {
        return;
    }
    TfrmZip* zip = AsZipView(CurrentView);
    if (zip == nullptr) {
        return;
    }
    TModalBracket bracket(*this);
    TfrmZipSplit dialog(this);
    dialog.ZipView = zip;
    if (dialog.exec() != mrOk || !ArchiveStillAsRead()) {
        return;
    }
    THourglass hourglass;
    TBusyOperation busy(*this, *zip);
    zip->SplitArchive(dialog.GetSplitName(), static_cast<std::int64_t>(dialog.GetSplitSize()),
                      dialog.OverwriteConfirmed);
}

void TfrmMain::mnuActionsMakeEXEClick() {
    if (CurrentView == nullptr || ViewKind != avkZip) {
        return;
    }
    TfrmZip* zip = AsZipView(CurrentView);
    // The builder reads the file on disk: it must be the archive the list shows.
    if (zip == nullptr || !ArchiveStillAsRead()) {
        return;
    }
    if (ZipViewIsSelfExtractor()) {
        ShowErrorMessage(std::string(SMakeSfxAlreadySfx), true);
        return;
    }
    // Refused before anything is asked or written: the copy would need the names in clear.
    if (zip->ZipArchive().IsOpen() && zip->ZipArchive().GetEncryptCentralDirectory()) {
        ShowErrorMessage(std::string(SSfxNamesEncrypted), true);
        return;
    }
    if (CurrentView->FileCount > 0) {
        // Reopened so that the builder reads the archive as it is on disk.
        CurrentView->CloseArchive(false);
        CurrentView->OpenArchive(ArchiveFileName);
        TModalBracket bracket(*this);
        zip->ShowMakeSFX(ArchiveFileName, [this] { return ArchiveStillAsRead(); });
    }
}

void TfrmMain::mnuToolsConvertEXEClick() {
    // The converter reads the file on disk: it must be the archive the list shows.
    if (CurrentView == nullptr || ViewKind != avkZip || BusyFlag == 1 || !ConfirmStopAudio() ||
        !ArchiveStillAsRead()) {
        return;
    }
    if (!ZipViewIsSelfExtractor()) {
        ShowErrorMessage(std::string(SConvertNotSfx), true);
        return;
    }
    TZipSFX converter;
    converter.SourceFile = ArchiveFileName;
    converter.TargetFile = ChangeFileExt(ArchiveFileName, ".zip");
    const std::string target = converter.TargetFile;
    if (FileExists(target)) {
        TMessageRequest r;
        r.Owner = this;
        r.Text = std::string(SConvertReplaceTarget);
        r.Caption = ApplicationTitle;
        r.Icon = TMsgIcon::Question;
        r.Buttons = TMsgButtons::YesNo;
        if (DesktopServices().MessageBox(r) != mrYes) {
            return;
        }
    }
    {
        THourglass hourglass;
        TfrmBaseZip& view = *CurrentView;
        view.CloseArchive(true);
        // The self-extractor stays what the view shows when nothing was converted.
        const auto showSource = [&] {
            try {
                view.OpenArchive(ArchiveFileName);
                view.RefreshList();
                view.UpdateStatusTotals();
            } catch (const std::exception&) {
            }
        };
        try {
            TBusyOperation busy(*this, view);
            converter.OnProgress = [&view](std::int64_t Done, std::int64_t Total, bool& Cancel) {
                view.SetProgress(Total > 0 ? static_cast<double>(Done) * 100.0 / static_cast<double>(Total)
                                           : 100.0);
                Cancel = view.ConfirmCancel(SCancelConvertQuestion);
            };
            converter.ConvertToZip();
        } catch (...) {
            showSource();
            throw;
        }
        if (converter.Cancelled()) {
            showSource();
            return;
        }
        ArchiveFileName = target;
        setWindowTitle(ToQt(GetMainCaption() + std::string(SCaptionSeparator)) +
                       PathToQt(ExtractFileName(target)));
        view.OpenArchive(target);
        view.RefreshList();
        view.UpdateStatusTotals();
        // A plain ZIP archive now: its commands are those of any ZIP just opened.
        EnableZipCommands();
    }
    TMessageRequest r;
    r.Owner = this;
    r.Text = Format(target.size() <= 100 ? SConvertDone : SConvertDoneLong, {target});
    r.Caption = ApplicationTitle;
    r.Icon = TMsgIcon::Information;
    DesktopServices().MessageBox(r);
}

} // namespace vesk
