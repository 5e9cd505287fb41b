// Opening and closing archives in the main window: Open, the Reopen list of recent
// files, the favourites, Close, the archive comment shown on opening, and the Wizard,
// whose archives open here.

#include "ZAMessages.h"
#include "qel7ZipForm.h"
#include "qelComment.h"
#include "qelDialogSupport.h"
#include "qelFormatStrings.h"
#include "qelGlobal.h"
#include "qelLockWait.h"
#include "qelMain.h"
#include "qelMainInternal.h"
#include "qelMnemonics.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "qelWizard.h"
#include "qelZipAudioForm.h"
#include "qelZipForm.h"
#include "rtl/ZipKind.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QMenu>

namespace vesk {

// --- Opening and closing ----------------------------------------------------------------

void TfrmMain::OpenArchiveFile(const std::string& Name) {
    // A name relative to the current folder (the wizard passes one as typed) is held as
    // the file it names now: the current folder may move later, the archive does not.
    const std::string given = Name.empty() || Name.front() == '/' ? Name : ExpandFileName(Name);
    // A volume of a split set opens the set, by its last volume; a piece of a ZIP archive
    // cut into numbered pieces opens them all, by the first. A set a file of which is
    // missing is not opened in part: the user is told which file.
    const TZipKindInfo zip = DetectZipKind(given);
    if (!zip.Missing.empty()) {
        CloseCurrentArchive();
        ShowErrorMessage(Format(SZipVolumeUnreached, {zip.ArchiveName, zip.Missing}), true);
        return;
    }
    const std::string FileName =
        zip.Kind == TZipKind::SplitSet || zip.Kind == TZipKind::NumberedSet ? zip.OpenName : given;
    // Another program's change of the archive is waited for first, before anything on
    // show is touched: a Cancel of that wait leaves the window as it was.
    // The box's wait runs the window's events: the window is busy meanwhile, so that no
    // other command, nor a close, starts in the middle of this one.
    bool waited = false;
    {
        struct TBusyWhileWaiting {
            std::uint8_t Was = BusyFlag;
            TBusyWhileWaiting() { BusyFlag = 1; }
            ~TBusyWhileWaiting() { BusyFlag = Was; }
        } busy;
        waited = WaitWhileArchiveChanged(FileName);
    }
    if (!waited) {
        return;
    }
    LastArchiveFolder = ExtractFilePath(FileName);
    if (ProgramOptions.OpenMode == 0) {
        ProgramOptions.ZipDir = LastArchiveFolder;
    }
    // An archive an interrupted update left cut is put back before its content chooses
    // the view; one that may not be is never called corrupt: the user is told why, and
    // which recovery file holds its data.
    std::vector<std::string> notices;
    if (std::string why; !PutBackInterruptedUpdate(FileName, why, &notices)) {
        CloseCurrentArchive();
        ShowErrorMessage(why, true);
        return;
    }
    ShowRecoveryNotices(notices);
    SelectArchiveView(FileName);
    if (CurrentView == nullptr) {
        ShowErrorMessage(std::string(SOpenArchiveFailed), true);
        return;
    }
    TfrmBaseZip& view = *CurrentView;
    try {
        ArchiveFileName = FileName;
        view.OpenArchive(FileName);
        view.RefreshList();
        view.repaint();
        if (SavedSortColumn != -1) {
            view.SetSort(SavedSortColumn, view.GetSortDirection());
        }
        view.show();
    } catch (const std::exception&) {
        ArchiveFileName.clear();
        bool silent = false;
        std::string_view message = SOpenArchiveFailed;
        if (ViewKind == avkZip || ViewKind == avkAudioZip) {
            if (TfrmZip* zip = AsZipView(&view)) {
                // A cancelled password of an encrypted directory needs no message.
                silent = zip->ZipArchive().DirectoryPasswordCancelled();
                zip->ZipArchive().CloseArchive();
            }
        } else if (auto* sevenZip = dynamic_cast<Tfrm7Zip*>(&view)) {
            // Nor does a cancelled password of encrypted item names; a skipped one is
            // told why nothing is listed.
            silent = sevenZip->OpenPasswordCancelled() && !sevenZip->OpenPasswordSkipped();
            if (sevenZip->OpenPasswordSkipped()) {
                message = SOpenArchiveNamesEncrypted;
            }
        }
        // Nothing of the failed archive stays on show.
        try {
            view.CloseArchive(true);
        } catch (const std::exception&) {
        }
        view.DisableContextMenu();
        CurrentView = nullptr;
        setWindowTitle(ToQt(GetMainCaption()));
        DisableArchiveCommands();
        if (!silent) {
            ShowErrorMessage(std::string(message), true);
        }
        return;
    }
    setWindowTitle(ToQt(GetMainCaption() + std::string(SCaptionSeparator)) +
                   PathToQt(ExtractFileName(FileName)));
    AddRecentFile(FileName);
    view.UpdateStatusTotals();
    view.EnableContextMenu();
    if (auto* audio = dynamic_cast<TfrmAudioZip*>(&view); audio != nullptr && ViewKind == avkAudioZip) {
        audio->ShowPlayerStatus(TfrmAudioZip::StateStopped, 1);
    }
    if (ViewKind == avkZip) {
        EnableZipCommands();
    } else {
        EnableReadOnlyArchiveCommands();
    }
    // A directory rebuilt from the entries' own headers may have lost entries no header is
    // left of: what is listed is not the whole archive, and the user is told so, as a
    // list or a test says it, naming each entry cut short.
    if (ViewKind == avkZip || ViewKind == avkAudioZip) {
        TfrmZip* zip = AsZipView(&view);
        if (zip != nullptr && zip->ZipArchive().DirectoryRebuilt()) {
            std::string notice = ZADirectoryRebuilt;
            for (const std::string& name : zip->ZipArchive().UnreadableEntries()) {
                notice += "\n" + name + ": " + ZAEntryCutShort;
            }
            ShowRecoveryNotices({notice});
        }
    }
    if (ProgramOptions.ShowComment && (ViewKind == avkZip || ViewKind == avkAudioZip)) {
        TfrmZip* zip = AsZipView(&view);
        if (zip != nullptr && !zip->GetArchiveComment().empty()) {
            EditArchiveComment();
        }
    }
}

void TfrmMain::EditArchiveComment() {
    TfrmZip* zip = AsZipView(CurrentView);
    if (zip == nullptr) {
        return;
    }
    TfrmZipComment dialog;
    TModalBracket bracket(*this);
    dialog.SetComment(zip->GetArchiveComment());
    const int result = dialog.exec();
    // Only a changed comment the user chose to keep is written: an unchanged one would
    // still rewrite the archive, and a comment typed into a dialog that was cancelled
    // is not the user's wish.
    if (result == mrOk && dialog.CommentModified() && ArchiveStillAsRead()) {
        zip->SetArchiveComment(dialog.GetComment());
    }
}

bool TfrmMain::ArchiveStillAsRead() {
    if (CurrentView == nullptr) {
        return true;
    }
    using TOnDisk = TfrmBaseZip::TArchiveOnDisk;
    const TOnDisk state = CurrentView->ArchiveOnDisk();
    if (state == TOnDisk::Unchanged || state == TOnDisk::Unknown) {
        return true;
    }
    TfrmZip* zip = AsZipView(CurrentView);
    const std::string archive =
        zip != nullptr ? zip->ZipArchive().FileName() : CurrentView->ArchiveFileName();
    if (state == TOnDisk::Gone) {
        ShowErrorMessage(Format(SArchiveGoneSinceOpened, {archive}), true);
        return false;
    }
    TMessageRequest r;
    r.Owner = this;
    r.Text = Format(state == TOnDisk::Replaced ? SArchiveReplacedSinceOpened : SArchiveChangedSinceOpened,
                    {archive});
    r.Caption = ApplicationTitle;
    r.Icon = TMsgIcon::Warning;
    r.Buttons = TMsgButtons::YesNo;
    if (DesktopServices().MessageBox(r) == mrYes) {
        OpenExistingFile(archive, true);
    }
    return false;
}

void TfrmMain::OpenExistingFile(const std::string& FileName, bool ReportMissing) {
    if (!FileExists(FileName)) {
        if (ReportMissing) {
            ShowErrorMessage(Format(SArchiveGone, {FileName}), true);
        }
        return;
    }
    THourglass hourglass;
    QCoreApplication::processEvents();
    OpenArchiveFile(FileName);
}

void TfrmMain::mnuOpenZipClick() {
    if (BusyFlag == 1 || !ConfirmStopAudio()) {
        return;
    }
    TFileDialogRequest request;
    request.Owner = this;
    request.InitialDir = ProgramOptions.ZipDir;
    request.Title = std::string(SOpenArchiveTitle);
    request.DefaultExt = std::string(SOpenArchiveDefaultExt);
    request.Filter = std::string(SOpenArchiveFilter);
    request.FilterIndex = OpenArchiveFilterIndex;
    std::string file;
    if (!DesktopServices().OpenFileDialog(request, file)) {
        return;
    }
    THourglass hourglass;
    QCoreApplication::processEvents();
    // A typed name of a file that does not exist is passed over.
    if (FileExists(file)) {
        OpenArchiveFile(file);
    }
}

void TfrmMain::mnuToolsWizardClick() {
    if (BusyFlag == 1 || !ConfirmStopAudio()) {
        return;
    }
    TModalBracket bracket(*this);
    TfrmWizard wizard(nullptr);
    wizard.OnOpenArchive = [this](const std::string& FileName) { OpenArchiveFile(FileName); };
    wizard.exec();
}

void TfrmMain::CloseCurrentArchive() {
    if (CurrentView == nullptr) {
        return;
    }
    SavedSortColumn = CurrentView->GetSortColumn();
    CurrentView->CloseArchive(true);
    CurrentView->ClearStatusBar();
    setWindowTitle(ToQt(GetMainCaption()));
    ArchiveFileName.clear();
    CurrentView->DisableContextMenu();
    CurrentView = nullptr;
    DisableArchiveCommands();
}

void TfrmMain::mnuFileCloseClick() {
    if (CurrentView != nullptr && (ViewKind == avkZip || ViewKind == avkAudioZip)) {
        ZipViewStopAudio(*CurrentView);
    }
    CloseCurrentArchive();
    ViewKind = avkZip;
    CurrentView = ZipForm.get();
    if (CurrentView != nullptr) {
        CurrentView->SetViewKind(avkZip);
    }
    BringToFront(ZipClientPanel);
}

// --- Recent files -----------------------------------------------------------------------

void TfrmMain::AddRecentFile(const std::string& FileName) {
    FRecentEnabled = true;
    AddToRecentList(FRecentFiles, FileName);
    RebuildRecentMenu();
}

void TfrmMain::ForgetRecentFile(const std::string& FileName) {
    if (std::erase(FRecentFiles, FileName) > 0) {
        RebuildRecentMenu();
    }
}

void TfrmMain::RebuildRecentMenu() {
    for (QAction* a : FRecentActions) {
        mnuReopen->removeAction(a);
        a->deleteLater();
    }
    FRecentActions.clear();
    mnuReopen->clear();
    if (!FRecentEnabled || FRecentFiles.empty()) {
        FRecentEnabled = false;
        auto* empty = new QAction(ToQt(SMRUEmpty), this);
        empty->setObjectName(QStringLiteral("MRUList0"));
        empty->setEnabled(false);
        FRecentActions.push_back(empty);
    } else {
        const QFontMetrics metrics(mnuReopen->font());
        for (std::size_t i = 0; i < FRecentFiles.size(); ++i) {
            const QString path = PathToQt(FRecentFiles[i]);
            // Numbered, and shortened in the middle of the path to 300 pixels. The number
            // is the entry's key (the tenth's is its 0); an ampersand of the path is shown
            // as one, not taken for a key.
            QString number = QString::number(i + 1);
            number.insert(number.size() - 1, QLatin1Char('&'));
            QString shown = metrics.elidedText(path, Qt::ElideMiddle, 300);
            shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
            auto* a = new QAction(number + QLatin1Char(' ') + shown, this);
            a->setObjectName(QStringLiteral("MRUList%1").arg(i));
            a->setData(path);
            const std::string file = FRecentFiles[i];
            connect(a, &QAction::triggered, this, [this, file] { Guarded([&] { MRUListClick(file); }); });
            FRecentActions.push_back(a);
        }
    }
    for (QAction* a : FRecentActions) {
        mnuReopen->addAction(a);
    }
    mnuReopen->addSeparator();
    mnuReopen->addAction(MRUClearHistory);
    MRUClearHistory->setEnabled(FRecentEnabled);
    AssignMenuMnemonics(mnuReopen);
}

std::vector<QAction*> TfrmMain::MRUListActions() const {
    return FRecentActions;
}

void TfrmMain::MRUListClick(const std::string& FileName) {
    if (!ConfirmStopAudio()) {
        return;
    }
    if (!FileExists(FileName)) {
        // Named, and no longer offered.
        ForgetRecentFile(FileName);
        ShowErrorMessage(Format(SRecentArchiveGone, {FileName}), true);
        return;
    }
    OpenExistingFile(FileName, true);
}

void TfrmMain::MRUClearHistoryClick() {
    FRecentFiles.clear();
    FRecentEnabled = false;
    RebuildRecentMenu();
}

// --- Favourites -------------------------------------------------------------------------

void TfrmMain::mnuFavoritesAddClick() {
    if (CurrentView != nullptr) {
        ProgramOptions.Favorites.Add(ArchiveFileName);
    }
}

void TfrmMain::mnuFavoritesOrganiseClick() {
    if (BusyFlag == 1) {
        return;
    }
    std::string file;
    {
        TModalBracket bracket(*this);
        if (!ShowFavoritesDialog(file)) {
            return;
        }
    }
    OpenExistingFile(file, true);
}

} // namespace vesk
