#include "qelWizZipCreate.h"

#include "qelDialogSupport.h"
#include "qelViewStrings.h"
#include "qelZipForm.h"
#include "rtl/SysUtils.h"

#include <QListWidget>

#include <cerrno>
#include <sys/stat.h>

namespace vesk {

TfrmWizZipCreate::TfrmWizZipCreate(QWidget* Owner)
    : TfrmWizProgress(Owner, "frmWizZipCreate", SWizAddingCaption, SWizBuildingFileList) {
    FZipArchive->Options().SetOverwriteMode(omIfNewer);
    FZipArchive->Options().SetStorePath(spFullPath);
}

void TfrmWizZipCreate::CreateArchive() {
    Add(true);
}

void TfrmWizZipCreate::UpdateArchive() {
    setWindowTitle(ToQt(SWizUpdatingCaption));
    Add(false);
}

void TfrmWizZipCreate::Add(bool Create) {
    TZipArchiverVesk& e = *FZipArchive;
    e.SetFileName(ArchiveName);
    // Made here only where the name was free: a file there is the one a new archive was
    // to replace, which stays as it was unless the archive takes its place.
    struct stat there {};
    const bool made = ::lstat(ArchiveName.c_str(), &there) != 0 && errno == ENOENT;
    if (Create) {
        e.OpenArchiveWithMode(fmArchiveCreate);
    } else {
        e.OpenArchive();
        // What opening it left the user to know (a recovery file kept aside, and where).
        ShowRecoveryNotices(e.RecoveryNotices());
    }
    std::vector<std::string> masks;
    if (FileList != nullptr) {
        for (int i = 0; i < FileList->count(); ++i) {
            masks.push_back(PathFromQt(FileList->item(i)->text()));
        }
    }
    e.SetFileMasks(masks);
    // An archive made here that ends without entries (cancelled before the first one,
    // or every file refused) leaves no file behind, as the ZIP view's new archives do.
    const auto close = [&] {
        const bool empty = e.GetItemCount() == 0;
        e.CloseArchive();
        if (made && empty) {
            DeleteFile(ArchiveName);
        }
    };
    const bool wasEmpty = e.GetItemCount() == 0;
    FAborted = false;
    try {
        e.AddFiles();
    } catch (...) {
        NothingAdded = true;
        close();
        throw;
    }
    const bool stopped = CancelFlag || FAborted || e.Cancelled();
    // The wizard adds what is new or newer (a file's entry is replaced only by a newer
    // file): an add that found nothing of that says why.
    const std::string_view why = stopped ? std::string_view() : NothingAddedReason(e, 1, wasEmpty);
    NothingAdded = stopped || e.StoredCount() == 0;
    close();
    if (!why.empty()) {
        TMessageRequest r;
        r.Owner = this;
        r.Text = Format(why, {ArchiveName});
        r.Caption = std::string(SWarningCaption);
        r.Icon = TMsgIcon::Warning;
        r.Buttons = TMsgButtons::OK;
        DesktopServices().MessageBox(r);
    }
}

} // namespace vesk
