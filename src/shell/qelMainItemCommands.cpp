// The main window's commands around one item or the whole archive that show the small
// windows of the views: View, File Properties, Verify Signature, Properties and the
// three archive checksums, and the favourites dialog of Organise Favorites. They live
// apart from qelMain.cpp, which holds the window and its other commands.
#include "ZASafePath.h"
#include "qel7ZipForm.h"
#include "qelArchiveForm.h"
#include "qelArchiveHash.h"
#include "qelDialogSupport.h"
#include "qelFavorites.h"
#include "qelGlobal.h"
#include "qelInternalViewer.h"
#include "qelMain.h"
#include "qelUtil.h"
#include "qelView.h"
#include "qelZipFileProperties.h"
#include "qelZipForm.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <memory>

namespace vesk {

namespace {

// The view's busy cursor on its list while the object lives.
class TViewBusy {
public:
    explicit TViewBusy(TfrmBaseZip& View) : FView(View) { FView.SetBusyCursor(); }
    ~TViewBusy() { FView.SetNormalCursor(); }
    TViewBusy(const TViewBusy&) = delete;
    TViewBusy& operator=(const TViewBusy&) = delete;

private:
    TfrmBaseZip& FView;
};

} // namespace

bool TfrmMain::ShowFavoritesDialog(std::string& SelectedFile) {
    TfrmFavorites dialog(this);
    if (dialog.exec() != mrOk) {
        return false;
    }
    SelectedFile = dialog.GetSelectedFile();
    return true;
}

void TfrmMain::mnuFilePropertiesClick() {
    if (CurrentView == nullptr) {
        return;
    }
    TModalBracket bracket(*this);
    CurrentView->ShowProperties();
}

void TfrmMain::mnuEditViewClick() {
    if (BusyFlag == 1 || CurrentView == nullptr || GetSelectedCount() != 1 || !ConfirmStopAudio()) {
        return;
    }
    const std::vector<int> nodes = CurrentView->SelectedNodes();
    if (nodes.empty()) {
        return;
    }
    const int index = CurrentView->GetNodeData(nodes.front()).ItemIndex;
    TArchiveItem item;
    CurrentView->GetItem(index, item);
    // Into this process's private temporary folder, as a double-click does: a shared
    // folder would let another user put a link where the item is written.
    const std::string folder = IncludeTrailingPathDelimiter(GetProcessTempFolder());
    TModalBracket bracket(*this);
    TfrmView dialog(this);
    std::string file;
    {
        TViewBusy busy(*CurrentView);
        if (ViewKind == avkSevenZip) {
            if (auto* sevenZip = dynamic_cast<Tfrm7Zip*>(CurrentView)) {
                sevenZip->ExtractItem(index, folder, false);
            }
        } else {
            // The item by its exact name: as a mask it could reach other entries.
            CurrentView->ExtractFileList({item.Path + item.FileName}, folder, true, false);
        }
        const std::string onDisk = SafeEntryPath(item.FileName);
        if (onDisk.empty()) {
            return;
        }
        file = folder + onDisk;
        AddTempFile(file);
    }
    dialog.FileName = file;
    if (dialog.exec() != mrOk) {
        return;
    }
    dialog.hide();
    switch (dialog.GetViewerChoice()) {
    case 0:
        if (FileExists(file)) {
            CurrentView->OpenFileWithAssociation(file);
        }
        break;
    case 1: {
        TfrmViewer viewer(this);
        viewer.SetFileName(file);
        viewer.exec();
        break;
    }
    default:
        // The program gets the path as its one argument; no command line is built.
        if (FileExists(ProgramOptions.Viewer) && FileExists(file)) {
            DesktopServices().StartProgram(ProgramOptions.Viewer, {file});
        }
    }
}

void TfrmMain::mnuEditFilePropsClick() {
    popupFilePropClick();
}

void TfrmMain::popupFilePropClick() {
    if (CurrentView == nullptr || GetSelectedCount() != 1 || !ConfirmStopAudio()) {
        return;
    }
    const std::vector<int> nodes = CurrentView->SelectedNodes();
    if (nodes.empty()) {
        return;
    }
    TfrmBaseZip& view = *CurrentView;
    TfrmZip* zip = ViewKind == avkZip ? dynamic_cast<TfrmZip*>(&view) : nullptr;
    TFilePropDlg dialog(this);
    TModalBracket bracket(*this);
    dialog.ItemIndex = view.GetNodeData(nodes.front()).ItemIndex;
    view.GetItem(dialog.ItemIndex, dialog.Item);
    if (zip != nullptr) {
        dialog.Archiver = &zip->ZipArchive();
    }
    if (ViewKind == avkOther) {
        if (auto* other = dynamic_cast<TfrmArchive*>(&view)) {
            dialog.Comment = other->GetItemComment(dialog.ItemIndex);
        }
    }
    if (dialog.exec() != mrOk || zip == nullptr || !(dialog.CommentChanged() || dialog.AttributesChanged())) {
        return;
    }
    TViewBusy busy(view);
    view.ShowProgress();
    struct TProgressHider {
        TfrmBaseZip& View;
        ~TProgressHider() { View.HideProgress(); }
    } hider{view};
    TZipArchiverVesk& engine = zip->ZipArchive();
    engine.BeginUpdate();
    try {
        if (dialog.CommentChanged()) {
            engine.SetItemsComment(dialog.GetFileName(), dialog.GetComment());
        }
        if (dialog.AttributesChanged()) {
            engine.SetItemsAttributes(dialog.GetFileName(), dialog.Attributes);
        }
    } catch (...) {
        engine.CancelUpdate();
        throw;
    }
    engine.EndUpdate();
}

void TfrmMain::mnuActionsVerifyClick() {
    if (CurrentView == nullptr || GetSelectedCount() != 1 || !ConfirmStopAudio()) {
        return;
    }
    const std::vector<int> nodes = CurrentView->SelectedNodes();
    TfrmZip* zip = dynamic_cast<TfrmZip*>(CurrentView);
    if (nodes.empty() || zip == nullptr) {
        return;
    }
    TModalBracket bracket(*this);
    {
        TFilePropDlg dialog(this);
        dialog.Archiver = &zip->ZipArchive();
        dialog.ItemIndex = CurrentView->GetNodeData(nodes.front()).ItemIndex;
        CurrentView->GetItem(dialog.ItemIndex, dialog.Item);
        dialog.SignatureOnly = true;
        dialog.exec();
    }
    CurrentView->UpdateStatusTotals();
}

void TfrmMain::ShowArchiveChecksum(std::uint8_t Kind) {
    if (CurrentView == nullptr) {
        return;
    }
    std::unique_ptr<TFileStream> own;
    TStream* stream = nullptr;
    if (ViewKind == avkOther) {
        own = std::make_unique<TFileStream>(ArchiveFileName, fmOpenRead | fmShareDenyNone);
        stream = own.get();
    } else {
        stream = CurrentView->GetArchiveStream();
    }
    if (stream == nullptr) {
        return;
    }
    const std::int64_t position = stream->Position();
    struct TRestore {
        TStream* Stream;
        std::int64_t Position;
        bool Own;
        ~TRestore() {
            if (!Own) {
                Stream->SetPosition(Position);
            }
        }
    } restore{stream, position, own != nullptr};
    stream->SetPosition(0);
    TModalBracket bracket(*this);
    THourglass hourglass;
    TfrmArchiveHash dialog(this);
    dialog.Stream = stream;
    dialog.Algorithm = Kind;
    dialog.exec();
}

void TfrmMain::mnuActionsMD5ChecksumClick() {
    if (ConfirmStopAudio()) {
        ShowArchiveChecksum(1);
    }
}

void TfrmMain::mnuActionsSHA1ChecksumClick() {
    if (ConfirmStopAudio()) {
        ShowArchiveChecksum(2);
    }
}

void TfrmMain::mnuActionsCRC32ChecksumClick() {
    if (ConfirmStopAudio()) {
        ShowArchiveChecksum(0);
    }
}

} // namespace vesk
