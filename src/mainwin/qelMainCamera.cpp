// The main window's camera dialog for Add Files from Camera (and New Zip Archive From
// Camera, which ends there). The command itself lives with the other add commands.
#include "qelBaseZipFrm.h"
#include "qelCamera.h"
#include "qelMain.h"

namespace vesk {

bool TfrmMain::ShowCameraDialog(const std::string& TargetFolder, int& CompressionChoice) {
    TfrmCamera camera(this);
    camera.TargetFolder = TargetFolder;
    // A picture whose name an entry of the archive has already would replace that entry.
    if (CurrentView != nullptr) {
        for (int i = 0, n = CurrentView->GetItemCount(); i < n; ++i) {
            TArchiveItem item;
            CurrentView->GetItem(i, item);
            if (item.Path.empty()) {
                camera.AddTakenName(item.FileName);
            }
        }
    }
    if (!camera.Execute()) {
        return false;
    }
    CompressionChoice = camera.GetCompressionChoice();
    return true;
}

} // namespace vesk
