// The main window's commands on the archive file as a whole and those that reach
// outside the program: copy, move, rename and delete the archive file, a desktop
// shortcut to it, mailing and UU-encoding it, the printer set-up, the single-file
// encryption dialogs, the certificate stores, the installation defaults and the help
// menu with About. They are TfrmMain's members like those of the other qelMain*.cpp
// units.
#include "VkcFileSupport.h"
#include "filetypes/FileTypes.h"
#include "qelAbout.h"
#include "qelCertificates.h"
#include "qelCustomForm.h"
#include "qelDialogSupport.h"
#include "qelEncryptFile.h"
#include "qelExtractFile.h"
#include "qelGlobal.h"
#include "qelMain.h"
#include "qelRenameArchive.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "rtl/SysUtils.h"

#include <QCoreApplication>
#include <QPrinter>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

namespace vesk {

namespace {

// Repainting of a view's list stops while the object lives, so that the list of an
// archive closed for a moment does not flicker.
class TListUpdatesSuspended {
public:
    explicit TListUpdatesSuspended(TfrmBaseZip& View) : FWidget(View.ZipView) {
        if (FWidget != nullptr) {
            FWidget->setUpdatesEnabled(false);
        }
    }
    ~TListUpdatesSuspended() {
        if (FWidget != nullptr) {
            FWidget->setUpdatesEnabled(true);
        }
    }
    TListUpdatesSuspended(const TListUpdatesSuspended&) = delete;
    TListUpdatesSuspended& operator=(const TListUpdatesSuspended&) = delete;

private:
    QWidget* FWidget;
};

// The archive of a view, closed while the object lives and reopened however it is left.
class TArchiveClosed {
public:
    TArchiveClosed(TfrmBaseZip& View, std::string FileName) : FView(View), FFileName(std::move(FileName)) {
        FView.CloseArchive(false);
    }
    ~TArchiveClosed() {
        try {
            FView.OpenArchive(FFileName);
        } catch (const std::exception&) {
            // The list still shows what the file held; the next command reports the file.
        }
    }
    TArchiveClosed(const TArchiveClosed&) = delete;
    TArchiveClosed& operator=(const TArchiveClosed&) = delete;

private:
    TfrmBaseZip& FView;
    std::string FFileName;
};

} // namespace

bool TfrmMain::ConfirmQuestion(const std::string& Text) {
    TMessageRequest r;
    r.Owner = this;
    r.Text = Text;
    r.Caption = ApplicationTitle;
    r.Icon = TMsgIcon::Question;
    r.Buttons = TMsgButtons::YesNo;
    return DesktopServices().MessageBox(r) == mrYes;
}

// --- Copy, move, rename and delete the archive file ------------------------------------

void TfrmMain::CopyOrMoveArchive(bool Move) {
    // What is copied or moved is the file on disk: it must be the one the list shows.
    if (CurrentView == nullptr || !ConfirmStopAudio() || !ArchiveStillAsRead()) {
        return;
    }
    TFolderDialogRequest request;
    request.Owner = this;
    request.Caption = std::string(Move ? SMoveArchiveCaption : SCopyArchiveCaption);
    request.Text = std::string(Move ? SMoveArchiveText : SCopyArchiveText);
    request.InitialDir = ExtractFilePath(ArchiveFileName);
    std::string folder;
    // Asked again: the file may have been replaced while the folder was chosen.
    if (!DesktopServices().BrowseForFolder(request, folder) || folder.empty() || !ArchiveStillAsRead()) {
        return;
    }
    const std::string source = ArchiveFileName;
    const std::string destination = IncludeTrailingPathDelimiter(folder) + ExtractFileName(source);
    // The archive onto itself: replacing it would empty it before it is read, and a
    // move would then delete what is left.
    if (vkc::SameFile(source, destination)) {
        ShowErrorMessage(std::string(Move ? SMoveArchiveSameFile : SCopyArchiveSameFile), true);
        return;
    }
    if (FileExists(destination) && !ConfirmQuestion(std::string(SReplaceDestination))) {
        return;
    }
    const bool done =
        Move ? CurrentView->MoveArchiveTo(destination) : CurrentView->CopyArchiveTo(destination);
    const std::string cause = SysErrorMessage(CurrentView->FileError());
    if (Move && !CurrentView->MovedTo().empty()) {
        // Moved, but under a name of its own: it is open there, and the user is told.
        ArchiveFileName = CurrentView->MovedTo();
        ForgetRecentFile(source);
        AddRecentFile(ArchiveFileName);
        ShowErrorMessage(Format(SMoveArchiveLeftAt, {destination, cause, ArchiveFileName}), true);
        return;
    }
    if (!done) {
        ShowErrorMessage(
            CurrentView->FileError() == 0
                ? std::string(Move ? SMoveArchiveFailed : SCopyArchiveFailed)
                : Format(Move ? SMoveArchiveFailedBecause : SCopyArchiveFailedBecause, {destination, cause}),
            true);
        return;
    }
    if (Move) {
        // Reopen goes to where the archive is now.
        ArchiveFileName = destination;
        ForgetRecentFile(source);
        AddRecentFile(destination);
    }
}

void TfrmMain::mnuFileCopyClick() {
    CopyOrMoveArchive(false);
}

void TfrmMain::mnuFileMoveClick() {
    CopyOrMoveArchive(true);
}

void TfrmMain::mnuFileRenameClick() {
    // What is renamed is the file on disk: it must be the one the list shows, before
    // the dialog and after it.
    if (CurrentView == nullptr || !ConfirmStopAudio() || !ArchiveStillAsRead()) {
        return;
    }
    TModalBracket bracket(*this);
    TfrmRenameArchive dialog(this);
    dialog.SetFileName(ArchiveFileName);
    if (dialog.exec() != mrOk || !ArchiveStillAsRead()) {
        return;
    }
    const std::string newName = dialog.GetNewFileName();
    const std::string oldName = ArchiveFileName;
    if (!CurrentView->RenameArchiveFile(newName)) {
        ShowErrorMessage(std::string(SRenameArchiveFailed), true);
        return;
    }
    ArchiveFileName = newName;
    ForgetRecentFile(oldName);
    if (ProgramOptions.OpenMode == 0) {
        ProgramOptions.ZipDir = ExtractFilePath(newName);
    }
    setWindowTitle(ToQt(GetMainCaption() + std::string(SCaptionSeparator)) +
                   PathToQt(ExtractFileName(newName)));
    AddRecentFile(newName);
    CurrentView->UpdateStatusTotals();
}

void TfrmMain::mnuFileDeleteClick() {
    // What goes to the trash is the file on disk: never another file that took the
    // archive's name since it was listed.
    if (CurrentView == nullptr || !ConfirmStopAudio() || !ArchiveStillAsRead()) {
        return;
    }
    if (!ConfirmQuestion(std::string(SDeleteArchiveQuestion)) || !ArchiveStillAsRead()) {
        return;
    }
    // Only ever to the trash: when that fails the file stays where it is and open.
    const std::string file = ArchiveFileName;
    if (CurrentView->DeleteArchiveFile()) {
        CloseCurrentArchive();
        ForgetRecentFile(file);
    } else if (CurrentView->FileError() != 0) {
        ShowErrorMessage(
            Format(SDeleteArchiveFailedBecause, {file, SysErrorMessage(CurrentView->FileError())}), true);
    } else {
        ShowErrorMessage(std::string(SDeleteArchiveFailed), true);
    }
}

// --- Desktop shortcut, mail, UU-encoding, printer set-up -------------------------------

void TfrmMain::mnuFileCreateShortcutClick() {
    if (CurrentView == nullptr) {
        return;
    }
    const std::string name = StripFileExt(ExtractFileName(ArchiveFileName));
    const std::string file = IncludeTrailingPathDelimiter(GetDesktopFolder()) + name + ".desktop";
    // A link entry: the desktop opens the archive with the program of its type, as a
    // shortcut to a document does. The entry is UTF-8 text: its address carries the
    // archive's bytes percent-encoded, its title a name that is not UTF-8 escaped.
    const bool written =
        !name.empty() &&
        CreateDocumentShortcutFile(file, PathToShown(name),
                                   FromQt(LocalUrlOfPath(ArchiveFileName).toString(QUrl::FullyEncoded)),
                                   std::string(SShortcutDescription));
    if (!written) {
        ShowErrorMessage(std::string(SCreateShortcutFailed), true);
    }
}

void TfrmMain::mnuFileMailClick() {
    // The file mailed must be the archive the list shows.
    if (CurrentView == nullptr || BusyFlag == 1 || !ConfirmStopAudio() || !ArchiveStillAsRead()) {
        return;
    }
    TModalBracket bracket(*this);
    TListUpdatesSuspended frozen(*CurrentView);
    const std::string file = ArchiveFileName;
    // Closed so that the file is complete while the mail takes it.
    TArchiveClosed closed(*CurrentView, file);
    bool sent = false;
    // The helper finds the mail program itself: one that it cannot find or start shows
    // only in its exit status, which comes once it has ended.
    const std::string helper = ExtractFileName(XdgEmailProgram());
    try {
        // The subject is text: a name that is not UTF-8 is written as the windows show it,
        // the attachment by its bytes.
        sent = DesktopServices().SendMail(PathToShown(ExtractFileName(file)), file, [helper](int Status) {
            if (Status != 0) {
                ShowErrorMessage(Format(SSendMailHelperFailed, {helper, std::int64_t{Status}}), true);
            }
        });
    } catch (const std::exception&) {
        sent = false;
    }
    if (!sent) {
        ShowErrorMessage(std::string(SSendMailFailed), true);
    }
}

void TfrmMain::mnuToolsUUEncodeClick() {
    if (CurrentView == nullptr || !ConfirmStopAudio() || !ArchiveStillAsRead()) {
        return;
    }
    bool encoded = false;
    {
        THourglass hourglass;
        QCoreApplication::processEvents();
        TListUpdatesSuspended frozen(*CurrentView);
        const std::string file = ArchiveFileName;
        TArchiveClosed closed(*CurrentView, file);
        std::string header = "\r\n";
        header += SUUEncodeHeaderText;
        header += SMakerWebAddress;
        header += "\r\n\r\n";
        encoded = UUEncodeFile(file, ChangeFileExt(file, ".uue"), header);
    }
    if (encoded) {
        TMessageRequest r;
        r.Owner = this;
        r.Text = std::string(SUUEncodeDone);
        r.Caption = ApplicationTitle;
        DesktopServices().MessageBox(r);
    }
}

void TfrmMain::mnuPrintSetupClick() {
    QPrinter printer(QPrinter::HighResolution);
    TPrintDialogRequest request;
    request.Owner = this;
    DesktopServices().PrintDialog(request, printer);
}

// --- Tools ------------------------------------------------------------------------------

void TfrmMain::mnuToolsEncryptFileClick() {
    if (!ConfirmStopAudio()) {
        return;
    }
    TModalBracket bracket(*this);
    TfrmEncryptFile dialog(nullptr);
    EncryptFileForm = &dialog;
    struct TForget {
        ~TForget() { EncryptFileForm = nullptr; }
    } forget;
    dialog.exec();
}

void TfrmMain::mnuToolsDecryptFileClick() {
    if (!ConfirmStopAudio()) {
        return;
    }
    TModalBracket bracket(*this);
    TfrmDecryptFile dialog(nullptr);
    DecryptFileForm = &dialog;
    struct TForget {
        ~TForget() { DecryptFileForm = nullptr; }
    } forget;
    dialog.exec();
}

void TfrmMain::mnuToolsCertificatesClick() {
    TModalBracket bracket(*this);
    // The user's certificate stores, every one of them, in the certificate window; it
    // lists and tells the status of each certificate and picks nothing here.
    std::unique_ptr<TfrmCertificates> dialog;
    try {
        dialog = std::make_unique<TfrmCertificates>(this);
        dialog->SetShowAllStores(true);
    } catch (const std::exception&) {
        ShowErrorMessage(std::string(SCertStoreNotLoaded), true);
        return;
    }
    dialog->btnOK->hide();
    dialog->exec();
}

void TfrmMain::mnuOptionsSetDefaultsClick() {
    if (!ConfirmQuestion(std::string(SSetDefaultsQuestion))) {
        return;
    }
    SetDefaultOptions(ProgramOptions);
    ExtractForm().ClearExtractMRU();
    MRUClearHistoryClick();
    ApplyViewOptions();
    if (CurrentView != nullptr) {
        CurrentView->RefreshList();
    }
}

// --- Help -------------------------------------------------------------------------------

void TfrmMain::ShowHelp(std::string_view Topic) {
    // The help file beside the program opens in the desktop's reader when there is one;
    // without it the window says, as every Help button does, that there is no help.
    if (!HelpFile.empty() && FileExists(HelpFile)) {
        DesktopServices().OpenDocument(HelpFile);
        return;
    }
    ShowFormHelp(this, Topic);
}

void TfrmMain::mnuHelpContentsClick() {
    ShowHelp({});
}

void TfrmMain::mnuHelpQuickTutorialClick() {
    ShowHelp(SHelpTopicTutorial);
}

void TfrmMain::mnuHelpFAQClick() {
    ShowHelp(SHelpTopicFAQ);
}

void TfrmMain::mnuHelpLicenseClick() {
    ShowHelp(SHelpTopicLicense);
}

void TfrmMain::mnuHelpCheckUpdateClick() {
    BrowseURL(std::string(SUpdateWebAddress));
}

void TfrmMain::mnuHelpHomePageClick() {
    BrowseURL(std::string(SMakerWebAddress));
}

void TfrmMain::mnuHelpAboutClick() {
    TfrmAboutVesk about(this);
    TModalBracket bracket(*this);
    about.SetNormalStyle();
    about.exec();
}

} // namespace vesk
