// The audio commands of the main window: Play Audio and Stop Playing on the current
// ZIP or audio view, and the CD dialog of New Zip Archive From Audio CD.
#include "qelCDRip.h"
#include "qelMain.h"
#include "qelZipForm.h"

namespace vesk {

void TfrmMain::mnuActionsPlayClick() {
    if (CurrentView == nullptr || (ViewKind != avkZip && ViewKind != avkAudioZip)) {
        return;
    }
    const std::vector<int> selected = CurrentView->SelectedNodes();
    auto* zip = dynamic_cast<TfrmZip*>(CurrentView);
    if (selected.empty() || zip == nullptr || !ArchiveStillAsRead()) {
        return;
    }
    TArchiveItem item;
    CurrentView->GetItem(CurrentView->GetNodeData(selected.front()).ItemIndex, item);
    zip->PlayItem(item.Path + item.FileName);
}

void TfrmMain::mnuActionsStopPlayingClick() {
    if (CurrentView != nullptr && (ViewKind == avkZip || ViewKind == avkAudioZip)) {
        ZipViewStopAudio(*CurrentView);
    }
}

bool TfrmMain::ShowCDRipForm(const std::string& ArchiveName) {
    TCDRipForm form(this, 0);
    form.ArchiveFileName = ArchiveName;
    return form.exec() == QDialog::Accepted;
}

} // namespace vesk
