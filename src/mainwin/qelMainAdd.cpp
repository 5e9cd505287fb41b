// The main window's commands that create archives and add files to them: the New tool
// button, New Zip Archive (also from a camera and an audio CD), New Cab Archive with the
// build of the cabinet through the 7-Zip view, Add Files and Add Files from Camera.
// They are TfrmMain's members like those of the other qelMain*.cpp units.
#include "qelMain.h"

#include "qel7ZipForm.h"
#include "qelAddCabFiles.h"
#include "qelAddFiles.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "qelZipForm.h"
#include "rtl/SysUtils.h"

#include <QAction>
#include <QApplication>
#include <filesystem>
#include <sys/stat.h>

namespace vesk {

namespace {

// A null View, or one whose dynamic type is not TfrmZip, gives nullptr, so each caller has to
// check the result before using it.
TfrmZip* ZipViewOf(TfrmBaseZip* View) {
    return dynamic_cast<TfrmZip*>(View);
}

} // namespace

// --- The save dialog of the New commands ----------------------------------------------------

bool TfrmMain::SaveDialogCanClose(const std::string& Name) {
    // A name that does not exist yet always lets the dialog close; an existing file needs a Yes
    // from the user.
    if (!FileExists(Name)) {
        return true;
    }
    return AskYesNo(this, Format(SFileExistsOverwrite, {Name}), FromQt(windowTitle()));
}

// The dialog's own overwrite prompt is turned off because SaveDialogCanClose asks instead.
// FileName is written only when true is returned, and cancelling or an empty name gives false.
bool TfrmMain::RunSaveDialog(TFileDialogRequest& Request, std::string& FileName) {
    Request.Owner = this;
    Request.ConfirmOverwrite = false;
    // The dialog closes only with a new name or one the user agreed to replace.
    while (true) {
        std::string name;
        if (!DesktopServices().SaveFileDialog(Request, name) || name.empty()) {
            return false;
        }
        if (SaveDialogCanClose(name)) {
            FileName = name;
            return true;
        }
        // After the user refuses to replace a file, the dialog opens again with the refused name
        // filled in, so they can edit it rather than retype it.
        Request.FileName = name;
    }
}

// The name is asked for here once and kept in ArchiveFileName. AskArchiveName is cleared so that
// the New Zip or New Cab command it hands over to takes that name without asking again.
void TfrmMain::sbNewArchiveClick() {
    if (BusyFlag == 1 || !ConfirmStopAudio()) {
        return;
    }
    TFileDialogRequest request;
    request.InitialDir = ProgramOptions.ZipDir;
    request.Title = std::string(SNewArchiveTitle);
    request.Filter = std::string(SNewArchiveFilter);
    request.DefaultExt = std::string(SNewZipDefaultExt);
    ProgramOptions.ShowAddDlg = true;
    std::string name;
    if (!RunSaveDialog(request, name)) {
        return;
    }
    ArchiveFileName = name;
    // Lets the closed dialog disappear and the window repaint before the archive is created.
    QCoreApplication::processEvents();
    AskArchiveName = false;
    // The desktop's dialog reports the name, not the filter chosen: a ".cab" name is
    // what choosing "Cab file" gives.
    if (FromQt(ToQt(ExtractFileExt(name)).toLower()) == ".cab") {
        mnuNewCabFileClick();
    } else {
        mnuNewZipFileClick();
    }
}

// --- New Zip Archive ------------------------------------------------------------------------

void TfrmMain::mnuNewZipFileClick() {
    if (BusyFlag == 1 || !ConfirmStopAudio()) {
        return;
    }
    // The audio CD path never closes or replaces the archive on show. It only records whether the
    // rip form made a file, and under which name, so that mnuNewZipFileAudioCDClick can open it
    // afterwards.
    if (NewFromAudioCD) {
        TFileDialogRequest request;
        request.InitialDir = ProgramOptions.ZipDir;
        request.Title = std::string(SNewAudioZipTitle);
        request.Filter = std::string(SNewAudioZipFilter);
        request.DefaultExt = std::string(SNewAudioZipDefaultExt);
        std::string name;
        if (RunSaveDialog(request, name)) {
            AudioCDCreated = ShowCDRipForm(name);
            FAudioCDName = name;
        }
        return;
    }
    std::string name;
    // A false AskArchiveName means sbNewArchiveClick has already chosen and stored the name.
    if (AskArchiveName) {
        TFileDialogRequest request;
        request.InitialDir = ProgramOptions.ZipDir;
        request.Title = std::string(SNewArchiveTitle);
        request.Filter = std::string(SNewZipFilter);
        request.DefaultExt = std::string(SNewZipDefaultExt);
        if (RunSaveDialog(request, name)) {
            ArchiveFileName = name;
        }
    } else {
        name = ArchiveFileName;
    }
    // Reset before the empty check, so that even a cancelled dialog leaves the next New command
    // asking for a name.
    AskArchiveName = true;
    // A cancelled dialog leaves name empty, and the archive on show stays open.
    if (name.empty()) {
        return;
    }
    // Closing the current archive also clears its name, so the new name is stored again right
    // after.
    CloseCurrentArchive();
    ArchiveFileName = name;
    AddRecentFile(name);
    // ZipDir follows the new archive's folder only when OpenMode is 0.
    if (ProgramOptions.OpenMode == 0) {
        ProgramOptions.ZipDir = ExtractFilePath(name);
    }
    TfrmZip* zip = ZipViewOf(ZipForm.get());
    if (zip == nullptr) {
        return;
    }
    ViewKind = avkZip;
    CurrentView = zip;
    zip->SetViewKind(avkZip);
    // A new archive always starts without spanning. AddFilesToZip may choose spanning later, when
    // it makes the still-empty archive anew.
    zip->ZipArchive().SetSpanningMode(smNone);
    try {
        zip->CreateNewArchive(name);
    } catch (...) {
        CurrentView = nullptr;
        ArchiveFileName.clear();
        DisableArchiveCommands();
        throw;
    }
    setWindowTitle(ToQt(GetMainCaption() + std::string(SCaptionSeparator)) + PathToQt(ExtractFileName(name)));
    BringToFront(ZipClientPanel);
    zip->show();
    zip->UpdateStatusTotals();
    zip->EnableContextMenu();
    EnableNewZipCommands();
    // A new zip goes straight to adding content, either from the camera or through the Add Files
    // dialog.
    if (NewFromCamera) {
        mnuActionsAddCameraClick();
    } else {
        AddFilesToZip();
    }
}

// NewFromAudioCD holds only for this call. TReset clears it on every way out, exceptions included.
// Once the call returns, a ripped file that exists on disk is opened as the current archive.
void TfrmMain::mnuNewZipFileAudioCDClick() {
    NewFromAudioCD = true;
    AudioCDCreated = false;
    FAudioCDName.clear();
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{NewFromAudioCD};
    mnuNewZipFileClick();
    if (AudioCDCreated && FileExists(FAudioCDName)) {
        OpenArchiveFile(FAudioCDName);
    }
}

// Same scoped-flag pattern as the audio CD command. Here NewFromCamera makes mnuNewZipFileClick
// end in the camera add instead of the Add Files dialog.
void TfrmMain::mnuNewZipFileCameraClick() {
    NewFromCamera = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{NewFromCamera};
    mnuNewZipFileClick();
}

// --- New Cab Archive ------------------------------------------------------------------------

void TfrmMain::mnuNewCabFileClick() {
    if (BusyFlag == 1 || !ConfirmStopAudio()) {
        return;
    }
    NewCabArchive();
}

// This cabinet path asks for the name itself. If the user refuses to replace an existing file, the
// command ends rather than asking again as RunSaveDialog would.
void TfrmMain::NewCabArchive() {
    if (!SevenZipForm) {
        return;
    }
    if (AskArchiveName) {
        TFileDialogRequest request;
        request.Owner = this;
        request.Title = std::string(SNewCabTitle);
        request.Filter = std::string(SNewCabFilter);
        request.DefaultExt = std::string(SNewCabDefaultExt);
        request.InitialDir = ProgramOptions.ZipDir;
        std::string file;
        if (!DesktopServices().SaveFileDialog(request, file) || file.empty()) {
            return;
        }
        if (FileExists(file) && !AskYesNo(this, Format(SNewArchiveExists, {file}), GetMainCaption())) {
            return;
        }
        ArchiveFileName = file;
    }
    AskArchiveName = true;
    const std::string name = ArchiveFileName;
    if (name.empty()) {
        return;
    }
    CloseCurrentArchive();
    ArchiveFileName = name;
    if (ProgramOptions.OpenMode == 0) {
        ProgramOptions.ZipDir = ExtractFilePath(name);
    }
    // No file is written here: the 7-Zip view shows an empty new cabinet until AddFilesToCab
    // builds it.
    ViewKind = avkNewCab;
    CurrentView = SevenZipForm.get();
    CurrentView->SetViewKind(avkNewCab);
    setWindowTitle(ToQt(GetMainCaption() + std::string(SCaptionSeparator)) + PathToQt(ExtractFileName(name)));
    BringToFront(SevenZipClientPanel);
    CurrentView->show();
    CurrentView->UpdateStatusTotals();
    EnableNewCabCommands();
    // Nothing is written before files are added.
    AddFilesToCab();
}

void TfrmMain::AddFilesToCab() {
    auto* view = dynamic_cast<Tfrm7Zip*>(CurrentView);
    // Adding only works while a 7-Zip view is on show and nothing else is busy.
    if (BusyFlag == 1 || view == nullptr) {
        return;
    }
    TfrmAddCabFiles dialog(this);
    TModalBracket bracket(*this);
    BusyFlag = 1;
    // TEnd runs on every exit, including a cancelled dialog and an exception. It hides the
    // progress and operation panels, turns Cancel off, clears the cancel request and sets BusyFlag
    // back to 0.
    struct TEnd {
        TfrmMain& Main;
        Tfrm7Zip& View;
        ~TEnd() {
            View.HideProgress();
            View.HideOperationPanel();
            View.SetNormalCursor();
            Main.sbCancel->setEnabled(false);
            View.CancelRequested = false;
            BusyFlag = 0;
        }
    } end{*this, *view};
    dialog.SetFileName("*.*");
    dialog.SetFolder(ProgramOptions.AddDir);
    if (dialog.exec() != mrOk) {
        return;
    }
    view->CancelRequested = false;
    sbCancel->setEnabled(true);
    const std::vector<std::string> files = dialog.GetFileList();
    // A copy: opening the new cabinet first closes what is on show, name included.
    const std::string cab = ArchiveFileName;
    // There are three outcomes. Success opens the new cabinet. An exception has already been
    // shown. A false return shows the view's CabFailure text, or the general message when that
    // text is empty.
    bool made = false;
    bool errorShown = false;
    {
        // The hourglass lives only for the build, so it is gone before the cabinet is opened or an
        // error is shown.
        THourglass hourglass;
        view->ShowProgress();
        view->ShowOperationPanel();
        QCoreApplication::processEvents();
        try {
            made = view->CreateCabArchive(cab, files, dialog.GetCompressionType(), dialog.StoreFlags,
                                          dialog.AttributeFlags);
        } catch (const std::exception& e) {
            // The maker's own message says more than the general one.
            ApplicationShowException(e);
            errorShown = true;
        }
    }
    if (made) {
        OpenArchiveFile(cab);
    } else if (!errorShown) {
        ShowErrorMessage(view->CabFailure().empty() ? std::string(SCouldNotCreateCab) : view->CabFailure(),
                         true);
    }
    // With AddMode 0, the next add starts in the folder of the first file chosen this time.
    if (ProgramOptions.AddMode == 0 && !files.empty()) {
        ProgramOptions.AddDir = ExtractFilePath(files.front());
    }
}

// --- Add Files --------------------------------------------------------------------------

void TfrmMain::mnuActionsAddClick() {
    if (CurrentView == nullptr || !ConfirmStopAudio()) {
        return;
    }
    // Any other view kind ignores the command.
    if (ViewKind == avkZip) {
        AddFilesToZip();
    } else if (ViewKind == avkNewCab) {
        AddFilesToCab();
    }
}

void TfrmMain::AddFilesToZip() {
    TfrmZip* zip = ZipViewOf(CurrentView);
    // Self-extracting archives are never added to here.
    if (zip == nullptr || zip->IsSelfExtractor() || BusyFlag == 1) {
        return;
    }
    TZipArchiverVesk& engine = zip->ZipArchive();
    // An archive is made anew only when it holds no entry at all: one that holds only
    // folders is added to like any other, and so keeps them.
    const bool emptyArchive = !engine.IsOpen() || engine.GetItemCount() == 0;
    // TRestore runs on every exit. Zip commands come back only if the archive now holds items, so
    // a cancelled add to a brand-new archive leaves them off.
    struct TRestore {
        TfrmMain& Main;
        TfrmZip& View;
        ~TRestore() {
            Main.EndBusyOperation();
            Main.EnableMainMenu();
            if (View.ZipArchive().GetItemCount() > 0) {
                Main.EnableZipCommands();
            }
        }
    } restore{*this, *zip};
    TfrmAddZipFiles dialog(this);
    DisableMainMenu();
    dialog.SetFileName("*.*");
    dialog.SetFolder(ProgramOptions.AddDir);
    dialog.Archiver = &engine;
    // Spanning can only be chosen for an archive that will be made anew below, because that is the
    // only place the spanning mode is set.
    if (emptyArchive) {
        dialog.EnableSpanning();
    } else {
        dialog.DisableSpanning();
    }
    // A false ArchiveStillAsRead also ends the command before any setting reaches the engine.
    if (dialog.exec() != QDialog::Accepted || !ArchiveStillAsRead()) {
        return;
    }
    const std::vector<std::string> files = dialog.GetFileList();
    BeginBusyOperation();
    QCoreApplication::processEvents();
    if (ProgramOptions.AddMode == 0 && !files.empty()) {
        ProgramOptions.AddDir = ExtractFilePath(files.front());
    }
    engine.SetCompressionMethod(CompressionMethodOf(dialog.GetCompressionMethod()));
    engine.SetCompressionLevel(CompressionLevelOf(dialog.GetCompressionLevel()));
    engine.StoreIfLarger = ProgramOptions.StoreFiles;
    engine.SetPassword(dialog.Password);
    engine.EncryptMode() = dialog.EncryptionType;
    engine.SetEncryptionMethod(dialog.EncryptionMethod);
    EncryptNamesOnAdd = dialog.EncryptFileNames;
    // A new archive's directory starts plain. Names already encrypted stay so with the
    // key they have, unless the user asked for them to take this add's.
    const bool wasNamesEncrypted = !emptyArchive && engine.GetEncryptCentralDirectory();
    if (EncryptNamesOnAdd) {
        engine.SetEncryptCentralDirectory(true);
    }
    engine.UseMasterKey = dialog.MasterKey;
    engine.MasterKeyCert = MasterKeyCert.Context;

    zip->SetBusyCursor();
    zip->ShowProgress();
    zip->ShowOperationPanel();
    const TAddFlags flags = dialog.Flags;
    const TAddAttrFlags attrs = dialog.AttrFlags;
    engine.SignFiles = (flags & afSignFiles) != 0;
    engine.WavCompression = (flags & afWavCompression) != 0;
    engine.JpegCompression = (flags & afJpegCompression) != 0;
    engine.Options().SetUTF8((flags & afUseUTF8) != 0);
    engine.StoreDOSNames = (flags & afStoreDOSName) != 0;

    bool splitting = false;
    if (emptyArchive) {
        // Closed through the view, so that the empty archive it made leaves no file (the
        // engine alone would name it, and the archive made anew below would then keep it
        // as a file of its name to replace); the view's close forgets the password.
        zip->CloseArchive(false);
        // Set again because the view's close cleared the password that was set above.
        engine.SetPassword(dialog.Password);
        const int index = dialog.GetSpanningIndex();
        // Index 0 means no spanning and index 1 means auto-detected volume sizes. Any other index
        // is cast straight to TZAVolumeSize, so index 3 becomes TZAVolumeSize(3).
        if (index == 0) {
            engine.SetSpanningMode(smNone);
        } else {
            engine.SetSpanningMode(smSplitting);
            engine.SpanningOptions().SetVolumeSize(index == 1 ? vsAutoDetect
                                                              : static_cast<TZAVolumeSize>(index));
            splitting = true;
        }
        zip->CreateNewArchive(ArchiveFileName);
        // Set only after creation, because the new archive's directory starts plain.
        engine.SetEncryptCentralDirectory(EncryptNamesOnAdd);
    }
    // TFinally is built only after any re-creation has succeeded. If CreateNewArchive throws, only
    // TRestore runs. On a normal exit TFinally is destroyed first, and TRestore after it.
    struct TFinally {
        TfrmZip& View;
        TZipArchiverVesk& Engine;
        bool Splitting;
        ~TFinally() {
            // The password served this add only; it stays nowhere once the add is over
            // but as the password of the names it encrypted.
            View.SetPassword(std::string());
            try {
                // A split archive is closed and opened again after the add, so the view reads it
                // back from its volumes. A failure here is shown rather than thrown out of the
                // destructor.
                if (Splitting && Engine.IsOpen()) {
                    Engine.CloseArchive();
                    Engine.OpenArchive();
                }
            } catch (const std::exception& e) {
                ApplicationShowException(e);
            }
            View.HideProgress();
            View.HideOperationPanel();
            View.RefreshList();
            View.UpdateStatusTotals();
            View.SetNormalCursor();
        }
    } finish{*zip, engine, splitting};
    zip->AddFileList(files, (flags & afIncludeSubfolders) != 0, (flags & afSaveFullPath) != 0,
                     (attrs & aafResetArchiveBit) != 0, (attrs & aafIncludeArchiveSet) != 0,
                     (attrs & aafIncludeSystemFiles) != 0, dialog.GetAction());
    // EncryptNamesAfterRun gets the earlier state of the directory. The names' password is kept
    // only when the run was not stopped, and TFinally's clearing of the view password comes after
    // this.
    if (EncryptNamesOnAdd) {
        zip->EncryptNamesAfterRun(wasNamesEncrypted);
        if (!zip->RunStopped()) {
            zip->KeepNamesPassword();
        }
    }
}

// --- Add Files from Camera ----------------------------------------------------------------

std::string TfrmMain::CameraTempFolderName() const {
    // For example, with TempDir "/tmp" the name tried first is "/tmp/VKS.TMP". If a file has that
    // name, "VKSF1.TMP", "VKSF2.TMP" and so on follow. If a folder has the name, digits are
    // appended in turn, so "VKS.TMP" becomes "VKS.TMP1" and then "VKS.TMP12".
    const std::string dir = IncludeTrailingPathDelimiter(ProgramOptions.TempDir);
    std::string name = dir + "VKS.TMP";
    for (int n = 1; FileExists(name); ++n) {
        name = dir + "VKSF" + std::to_string(n) + ".TMP";
    }
    for (int n = 1; DirectoryExists(name); ++n) {
        name += std::to_string(n);
    }
    return name;
}

void TfrmMain::mnuActionsAddCameraClick() {
    TfrmZip* zip = ZipViewOf(CurrentView);
    if (zip == nullptr || ViewKind != avkZip || BusyFlag == 1 || !ConfirmStopAudio()) {
        return;
    }
    TZipArchiverVesk& engine = zip->ZipArchive();
    const std::string folder = CameraTempFolderName();
    // The folder is removed only if this call created it. remove_all with an error_code does not
    // throw, so a failed cleanup is silently ignored.
    struct TRestore {
        TfrmMain& Main;
        TfrmZip& View;
        std::string Folder;
        bool Made = false;
        ~TRestore() {
            if (Made) {
                std::error_code ec;
                std::filesystem::remove_all(Folder, ec);
            }
            Main.EndBusyOperation();
            Main.EnableMainMenu();
            if (View.ZipArchive().GetItemCount() > 0) {
                Main.EnableZipCommands();
            }
        }
    } restore{*this, *zip, folder};
    DisableMainMenu();
    // The folder is created with owner-only access. If it cannot be made, the command ends and
    // TRestore just restores the menus.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        return;
    }
    restore.Made = true;
    // Choice 0 stores with Deflate at no compression, 1 uses Deflate at normal level and 2
    // switches to the JPEG method. Any other value keeps Deflate at whatever level the engine
    // already had.
    int choice = 0;
    // The pictures go into the archive the list shows, or nowhere.
    if (!ShowCameraDialog(IncludeTrailingPathDelimiter(folder), choice) || !ArchiveStillAsRead()) {
        return;
    }
    BeginBusyOperation();
    QCoreApplication::processEvents();
    engine.StoreIfLarger = ProgramOptions.StoreFiles;
    zip->SetBusyCursor();
    zip->ShowProgress();
    zip->ShowOperationPanel();
    engine.SetCompressionMethod(zcmDeflate);
    if (choice == 0) {
        engine.SetCompressionLevel(clNone);
    } else if (choice == 1) {
        engine.SetCompressionLevel(clNormal);
    } else if (choice == 2) {
        engine.SetCompressionMethod(zcmJPEG);
    }
    engine.Options().SetUTF8(true);
    // An archive with no items is made anew, as in AddFilesToZip, but always without spanning.
    if (!engine.IsOpen() || engine.GetItemCount() == 0) {
        zip->CloseArchive(false); // the empty archive it made leaves no file
        engine.SetSpanningMode(smNone);
        zip->CreateNewArchive(ArchiveFileName);
    }
    struct TFinally {
        TfrmZip& View;
        ~TFinally() {
            View.HideProgress();
            View.HideOperationPanel();
            View.RefreshList();
            View.UpdateStatusTotals();
            View.SetNormalCursor();
        }
    } finish{*zip};
    // The temporary folder is passed as the single item to add, with every flag off. TFinally
    // refreshes the view, and then TRestore deletes the folder.
    zip->AddFileList({folder}, false, false, false, false, false, 0);
}

} // namespace vesk
