// The main window's commands around one item or the whole archive that show the small
// windows of the views: View, Open and Open With, File Properties, Encrypt Archive,
// Sign files, Verify Signature, Properties and the three archive checksums, and the
// favourites dialog of Organise Favorites. They are TfrmMain's members like those of
// the other qelMain*.cpp units.
#include "qel7ZipForm.h"
#include "qelArchiveForm.h"
#include "qelArchiveHash.h"
#include "qelCertificates.h"
#include "qelCryptoMessages.h"
#include "qelDialogSupport.h"
#include "qelEncrypt.h"
#include "qelFavorites.h"
#include "qelGlobal.h"
#include "qelInternalViewer.h"
#include "qelMain.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "qelView.h"
#include "qelZipFileProperties.h"
#include "qelZipForm.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <QCoreApplication>

#include <algorithm>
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

// The end of a long operation on the ZIP view, however it is left: the busy state, the
// Cancel button, the progress display, the list and the cursor come back.
class TZipOperationEnd {
public:
    TZipOperationEnd(TfrmMain& Main, TfrmBaseZip& View) : FMain(Main), FView(View) {
        FMain.BeginBusyOperation();
        FView.SetBusyCursor();
        FView.ShowProgress();
        FView.ShowOperationPanel();
        if (FView.ZipView != nullptr) {
            FView.ZipView->setUpdatesEnabled(false);
        }
    }
    ~TZipOperationEnd() {
        FView.HideProgress();
        FView.HideOperationPanel();
        FMain.sbCancel->setEnabled(false);
        if (FView.ZipView != nullptr) {
            FView.ZipView->setUpdatesEnabled(true);
        }
        try {
            FView.RefreshList();
            FView.UpdateStatusTotals();
        } catch (const std::exception&) {
            // The operation's own error is the one to report.
        }
        FView.SetNormalCursor();
        FMain.EndBusyOperation();
    }
    TZipOperationEnd(const TZipOperationEnd&) = delete;
    TZipOperationEnd& operator=(const TZipOperationEnd&) = delete;

private:
    TfrmMain& FMain;
    TfrmBaseZip& FView;
};

std::string LowerCaseExtension(const std::string& FileName) {
    std::string ext = ExtractFileExt(FileName);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return ext;
}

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
    // The counts and sizes of the list beside the times of the file on disk must be of
    // one file.
    if (CurrentView == nullptr || !ArchiveStillAsRead()) {
        return;
    }
    TModalBracket bracket(*this);
    CurrentView->ShowProperties();
}

void TfrmMain::mnuEditViewClick() {
    if (BusyFlag == 1 || CurrentView == nullptr || GetSelectedCount() != 1 || !ConfirmStopAudio() ||
        !ArchiveStillAsRead()) {
        return;
    }
    const std::vector<int> nodes = CurrentView->SelectedNodes();
    if (nodes.empty()) {
        return;
    }
    const int index = CurrentView->GetNodeData(nodes.front()).ItemIndex;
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
            // The item by its place: by name or as a mask it could reach other entries.
            CurrentView->ExtractItemIndexList({index}, folder, false);
        }
        // The name the extraction gave the file on disk, without its folders.
        const std::string onDisk = ExtractFileName(CurrentView->ItemPlace(index));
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

void TfrmMain::mnuEditOpenClick() {
    popupOpenClick(true);
}

void TfrmMain::mnuEditOpenWithClick() {
    popupOpenClick(false);
}

void TfrmMain::popupOpenClick(bool WithProgram) {
    if (CurrentView == nullptr || !ConfirmStopAudio() || GetSelectedCount() == 0 || !ArchiveStillAsRead()) {
        return;
    }
    TfrmBaseZip& view = *CurrentView;
    const std::vector<int> nodes = view.SelectedNodes();
    if (nodes.empty()) {
        return;
    }
    TArchiveItem item;
    view.GetItem(view.GetNodeData(nodes.front()).ItemIndex, item);
    if (LowerCaseExtension(item.FileName) == ".exe" &&
        !ConfirmQuestion(std::string(SOpenExecutableWarning))) {
        return;
    }
    // The name the extraction gives the file on disk, without its folders.
    const std::string onDisk = ExtractFileName(view.ItemPlace(view.GetNodeData(nodes.front()).ItemIndex));
    if (onDisk.empty()) {
        return;
    }
    // Into this process's private temporary folder, as View and a double-click do.
    const std::string folder = IncludeTrailingPathDelimiter(GetProcessTempFolder());
    const std::string file = folder + onDisk;
    {
        TViewBusy busy(view);
        struct THide {
            TfrmBaseZip& View;
            ~THide() { View.HideProgress(); }
        } hide{view};
        // The item by its place: by name or as a mask it could reach other entries.
        view.ExtractItemIndexList({view.GetNodeData(nodes.front()).ItemIndex}, folder, false);
        AddTempFile(file);
    }
    if (!FileExists(file)) {
        return;
    }
    if (WithProgram) {
        view.OpenFileWithAssociation(file);
    } else {
        ShowOpenWithDialog(file);
    }
}

void TfrmMain::mnuActionsEncryptClick() {
    if (CurrentView == nullptr || CurrentView->FileCount == 0 || ViewKind != avkZip ||
        ZipViewIsSelfExtractor() || BusyFlag == 1 || !ConfirmStopAudio()) {
        return;
    }
    TfrmZip* zip = dynamic_cast<TfrmZip*>(CurrentView);
    if (zip == nullptr) {
        return;
    }
    // Which items are left plain is asked of the list: it must be the file's.
    if (!ArchiveStillAsRead()) {
        return;
    }
    TZipArchiverVesk& engine = zip->ZipArchive();
    if (!engine.HasUnencryptedItems()) {
        ShowErrorMessage(std::string(SAllItemsEncrypted), true);
        return;
    }
    std::string password;
    struct TWipe {
        std::string& Text;
        ~TWipe() {
            std::fill(Text.begin(), Text.end(), '\0');
            Text.clear();
        }
    } wipe{password};
    TEncryptionMethod method = emPKTraditional;
    std::uint8_t type = 0;
    bool encryptNames = false;
    bool masterKey = false;
    {
        TModalBracket bracket(*this);
        TfrmEncrypt dialog(this);
        dialog.Archiver = &engine;
        if (dialog.exec() != mrOk) {
            return;
        }
        password = dialog.Password();
        method = dialog.EncryptionMethod();
        type = dialog.EncryptionType();
        encryptNames = dialog.EncryptFilenames();
        masterKey = dialog.MasterKeyEnabled();
    }
    if (type == 0 || !ArchiveStillAsRead()) {
        return;
    }
    TZipOperationEnd end(*this, *zip);
    struct TForgetPassword {
        TfrmZip& View;
        ~TForgetPassword() { View.SetPassword(std::string()); }
    } forget{*zip};
    QCoreApplication::processEvents();
    engine.SetPassword(password);
    engine.SetEncryptionMethod(method);
    engine.EncryptionType = type;
    // Names already encrypted stay so with the key they have, unless the user asked for
    // them to take this password.
    const bool wasNamesEncrypted = engine.GetEncryptCentralDirectory();
    if (encryptNames) {
        engine.SetEncryptCentralDirectory(true);
    }
    // The dialog's box decides, never what the last Add or Extract left on the engine.
    engine.UseMasterKey = masterKey;
    engine.MasterKeyCert = MasterKeyCert.Context;
    zip->EncryptArchive();
    if (encryptNames) {
        zip->EncryptNamesAfterRun(wasNamesEncrypted);
        // The names are now read with this password: later updates of the open archive
        // encrypt the directory again with it.
        if (!zip->RunStopped()) {
            zip->KeepNamesPassword();
        }
    }
}

void TfrmMain::mnuActionsSignClick() {
    if (CurrentView == nullptr || CurrentView->FileCount == 0 || BusyFlag == 1 || !ConfirmStopAudio()) {
        return;
    }
    TfrmZip* zip = dynamic_cast<TfrmZip*>(CurrentView);
    if (zip == nullptr) {
        return;
    }
    TZipArchiverVesk& engine = zip->ZipArchive();
    engine.ClearCertificates();
    {
        TModalBracket bracket(*this);
        TfrmCertificates dialog(this);
        dialog.setWindowTitle(ToQt(SSelectSigningCertificates));
        dialog.PrivateKeyOnly = true;
        if (dialog.exec() != mrOk) {
            return;
        }
        for (TCertContextRef& c : dialog.CheckedCertificates()) {
            engine.Signers().push_back(std::move(c));
        }
    }
    if (engine.Signers().empty() || !ArchiveStillAsRead()) {
        return;
    }
    const std::vector<int> selected = zip->SelectedNodes();
    TZipOperationEnd end(*this, *zip);
    struct TUnmark {
        TfrmMain& Main;
        TfrmZip& View;
        bool OneSelected;
        ~TUnmark() {
            if (OneSelected) {
                Main.EnableVerifyCommand(true);
            }
            View.ClearItemMarks();
        }
    } unmark{*this, *zip, selected.size() == 1};
    engine.Options().SetUTF8(ProgramOptions.UseUTF8);
    QCoreApplication::processEvents();
    // The selected items only; with none selected every item is signed.
    for (int node : selected) {
        engine.MarkItem(zip->GetNodeData(node).ItemIndex);
    }
    zip->SignArchive();
}

void TfrmMain::mnuEditFilePropsClick() {
    popupFilePropClick();
}

void TfrmMain::popupFilePropClick() {
    if (CurrentView == nullptr || GetSelectedCount() != 1 || !ConfirmStopAudio() || !ArchiveStillAsRead()) {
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
    if (dialog.exec() != mrOk || zip == nullptr || !(dialog.CommentChanged() || dialog.AttributesChanged()) ||
        !ArchiveStillAsRead()) {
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
    if (nodes.empty() || zip == nullptr || !ArchiveStillAsRead()) {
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
    // The sum shown under the archive's name must be that of the file the list shows.
    if (CurrentView == nullptr || !ArchiveStillAsRead()) {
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
