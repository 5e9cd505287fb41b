// Operations of the archive views' base on single items and on the archive file:
// opening an item by double-click (extracted to the private temporary folder, then
// handed to the desktop's program or the internal viewer), and copying, moving,
// deleting and renaming the archive file, which the view closes and opens again.
#include "qelBaseZipFrm.h"

#include "qelBaseZipModel.h"
#include "qelDialogSupport.h"
#include "qelInternalViewer.h"
#include "qelMainServices.h"
#include "qelViewStrings.h"
#include "rtl/FileOps.h"
#include "rtl/SafePath.h"
#include "rtl/SysUtils.h"

namespace vesk {

namespace {

std::string LowerExt(const std::string& Name) {
    return FromQt(ToQt(ExtractFileExt(Name)).toLower());
}

} // namespace

// --- Opening items --------------------------------------------------------------------

bool ShowInternalViewer(const std::string& FileName) {
    TfrmViewer viewer(MainWindowHandle);
    viewer.SetFileName(FileName);
    viewer.exec();
    return true;
}

bool TfrmBaseZip::IsPlayableAudioItem(const TArchiveItem& Item) {
    if (Item.MethodIndex == 26) {
        return true; // WavPack
    }
    // Any method the engine unpacks: stored audio plays as it lies, packed audio once
    // unpacked.
    if (Item.MethodIndex == 0) {
        return false;
    }
    const std::string ext = LowerExt(Item.FileName);
    return ext == ".wav" || ext == ".wave" || ext == ".mp3" || ext == ".wma" || ext == ".flac";
}

std::string TfrmBaseZip::ViewTempFolder() {
    return IncludeTrailingPathDelimiter(GetProcessTempFolder());
}

void TfrmBaseZip::ZipViewDblClick() {
    const std::vector<int> nodes = SelectedNodes();
    if (nodes.size() != 1) {
        return;
    }
    TArchiveItem item;
    GetItem(GetNodeData(nodes.front()).ItemIndex, item);
    const std::string folder = ViewTempFolder();
    {
        THourglass cursor;
        // The item by its place: by name or as a mask it could reach other entries.
        ExtractItemIndexList({GetNodeData(nodes.front()).ItemIndex}, folder, false);
    }
    SetTaskbarProgressValue(0, 100);
    // The name the extraction gave the file on disk (control bytes replaced).
    const std::string onDisk = SafeEntryPath(item.FileName);
    if (onDisk.empty()) {
        return;
    }
    const std::string extracted = folder + onDisk;
    if (TMainWindowServices* main = MainWindowServices()) {
        main->AddTempFile(extracted);
    }
    OpenFileWithAssociation(extracted);
}

bool TfrmBaseZip::OpenFileWithAssociation(const std::string& FileName) {
    std::string progId, description, command;
    if (GetFileAssociation(ExtractFileExt(FileName), progId, description, command)) {
        return DesktopServices().OpenDocument(FileName) != 0;
    }
    TMessageRequest r;
    r.Owner = MainWindowHandle;
    r.Text = std::string(SNoAssociatedProgram);
    r.Caption = std::string(SConfirmCaption);
    r.Icon = TMsgIcon::Question;
    r.Buttons = TMsgButtons::YesNo;
    if (DesktopServices().MessageBox(r) != mrYes) {
        return false;
    }
    return ShowInternalViewer(FileName);
}

// --- The archive file itself ----------------------------------------------------------

bool TfrmBaseZip::CopyArchiveTo(const std::string& NewName) {
    const std::string source = FArchiveFileName;
    TUpdatesSuspended frozen(ZipView);
    CloseArchive(false);
    const bool ok = CopyFileWithAttributes(source, NewName);
    OpenArchive(source);
    return ok;
}

bool TfrmBaseZip::MoveArchiveTo(const std::string& NewName) {
    const std::string source = FArchiveFileName;
    TUpdatesSuspended frozen(ZipView);
    CloseArchive(false);
    if (!CopyFileWithAttributes(source, NewName)) {
        OpenArchive(source);
        return false;
    }
    const bool deleted = DeleteFile(source);
    OpenArchive(NewName);
    return deleted;
}

bool TfrmBaseZip::DeleteArchiveFile() {
    const std::string source = FArchiveFileName;
    TUpdatesSuspended frozen(ZipView);
    CloseArchive(false);
    const bool deleted = !source.empty() && MoveFileToTrash(source);
    if (!deleted) {
        OpenArchive(source);
    }
    return deleted;
}

bool TfrmBaseZip::RenameArchiveFile(const std::string& NewName) {
    const std::string source = FArchiveFileName;
    TUpdatesSuspended frozen(ZipView);
    CloseArchive(false);
    const bool renamed = !source.empty() && RenameFileNoReplace(source, NewName);
    OpenArchive(renamed ? NewName : source);
    return renamed;
}

} // namespace vesk
