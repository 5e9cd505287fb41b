// The main window's FTP Archive command: the archive is closed while the dialog sends
// it, so that the file is read as it is on disk, and opened again afterwards whatever
// happened.
#include "qelBaseZipFrm.h"
#include "qelFTPFile.h"
#include "qelGlobal.h"
#include "qelMain.h"
#include "qelStrings.h"
#include "qelUtil.h"

namespace vesk {

void TfrmMain::mnuFileFTPClick() {
    // The file sent must be the archive the list shows.
    if (CurrentView == nullptr || BusyFlag == 1 || !ConfirmStopAudio() || !ArchiveStillAsRead()) {
        return;
    }
    TfrmBaseZip& view = *CurrentView;
    const std::string archive = ArchiveFileName;
    TModalBracket bracket(*this);
    view.ZipView->setUpdatesEnabled(false);
    bool closed = false;
    struct TRestore {
        TfrmBaseZip& View;
        const std::string& Archive;
        const bool& Closed;
        ~TRestore() {
            try {
                if (Closed && !Archive.empty()) {
                    View.OpenArchive(Archive);
                }
            } catch (const std::exception& e) {
                ApplicationShowException(e);
            }
            View.ZipView->setUpdatesEnabled(true);
        }
    } restore{view, archive, closed};
    try {
        TfrmFTPFile dialog(nullptr);
        dialog.SourcePath = archive;
        // The file may have been replaced while the dialog was up: asked again at the
        // send, while the view still holds the record of what it listed.
        dialog.BeforeSend = [&] {
            if (!closed) {
                if (!ArchiveStillAsRead()) {
                    return false;
                }
                view.CloseArchive(false);
                closed = true;
            }
            return true;
        };
        dialog.exec();
    } catch (const std::exception&) {
        ShowErrorMessage(std::string(SFtpFileError), true);
    }
}

} // namespace vesk
