// Every dialog class of the archive views and of the encryption commands, each made as
// a command makes it, for the tests that walk them all.
#pragma once

#include "qel7ZipError.h"
#include "qelAddCabFiles.h"
#include "qelAddDragged.h"
#include "qelAddFiles.h"
#include "qelArchiveHash.h"
#include "qelCDDB.h"
#include "qelCDRip.h"
#include "qelCamera.h"
#include "qelCertificates.h"
#include "qelComment.h"
#include "qelDeleteFav.h"
#include "qelDeleteFile.h"
#include "qelEncrypt.h"
#include "qelEncryptFile.h"
#include "qelExtractFile.h"
#include "qelFTPFile.h"
#include "qelFavorites.h"
#include "qelFileAssociations.h"
#include "qelInternalViewer.h"
#include "qelInternalViewerAbout.h"
#include "qelInternalViewerFind.h"
#include "qelMakeSFXBasic.h"
#include "qelPassword.h"
#include "qelPasswordOther.h"
#include "qelRenameArchive.h"
#include "qelRenameFile.h"
#include "qelTrackInfo.h"
#include "qelView.h"
#include "qelViewResults.h"
#include "qelWizExtract.h"
#include "qelWizZipCreate.h"
#include "qelWizard.h"
#include "qelZipFileProperties.h"
#include "qelZipProperties.h"
#include "qelZipSplit.h"

#include "cdaudio/CdAudio.h"

#include <functional>
#include <memory>
#include <vector>

namespace vesk::test {

// One entry of the dialog list. It pairs a name with a factory, so a test can build each dialog
// fresh and own it through a QDialog pointer.
struct TDialogCase {
    // Every name given in this file is a string literal, so the pointer stays valid for the whole
    // run.
    const char* Name;
    // Each call builds a new dialog and hands ownership to the caller. Building the list creates
    // no dialogs; a dialog exists only once Make is called.
    std::function<std::unique_ptr<QDialog>()> Make;
};

// Factory for dialogs that need no constructor arguments. T must be default-constructible and
// derive from QDialog, since the unique_ptr<T> converts to unique_ptr<QDialog> on return.
template <typename T> std::unique_ptr<QDialog> Plain() {
    return std::make_unique<T>();
}

// Returns the same list on every call. The function-local static is built once, on the first call,
// and C++ makes that first initialisation thread-safe. CDRip and CameraSelect need constructor
// arguments, so they get their own lambdas instead of Plain.
inline const std::vector<TDialogCase>& ViewDialogs() {
    static const std::vector<TDialogCase> cases = {
        {"7ZipError", Plain<Tfrm7ZipError>},
        {"AddCabFiles", Plain<TfrmAddCabFiles>},
        {"AddDragged", Plain<TfrmAddDragged>},
        {"AddZipFiles", Plain<TfrmAddZipFiles>},
        {"ArchiveHash", Plain<TfrmArchiveHash>},
        {"CDDB", Plain<TfrmCDDB>},
        {"CDRip", [] { return std::make_unique<TCDRipForm>(nullptr, 0); }},
        {"CameraSelect",
         [] {
             // Two items, each with FileName and Name set to the same text, so the selection
             // dialog is given a non-empty list.
             std::vector<TCameraItem> pictures(2);
             pictures[0].FileName = pictures[0].Name = "IMG_0001";
             pictures[1].FileName = pictures[1].Name = "IMG_0002";
             return std::make_unique<TfrmCameraSelect>(nullptr, pictures);
         }},
        {"Camera", Plain<TfrmCamera>},
        {"Comment", Plain<TfrmZipComment>},
        {"DeleteFav", Plain<TfrmDeleteFav>},
        {"Delete", Plain<TfrmDelete>},
        {"Extract", Plain<TfrmExtract>},
        {"FTPFile", Plain<TfrmFTPFile>},
        {"Favorites", Plain<TfrmFavorites>},
        {"FileAssociations", Plain<TfrmFileAssociations>},
        {"Viewer", Plain<TfrmViewer>},
        {"ViewerAbout", Plain<TfrmViewerAbout>},
        {"FindText", Plain<TfrmFindText>},
        {"SFXBasic", Plain<TfrmSFXBasic>},
        {"Password", Plain<TfrmPassword>},
        {"PasswordOther", Plain<TfrmPasswordOther>},
        {"RenameArchive", Plain<TfrmRenameArchive>},
        {"RenameFile", Plain<TfrmRenameFile>},
        {"TrackInfo", Plain<TTrackInfoForm>},
        {"View", Plain<TfrmView>},
        {"ViewResults", Plain<TfrmViewResults>},
        {"WizExtract", Plain<TfrmWizExtract>},
        {"WizZipCreate", Plain<TfrmWizZipCreate>},
        {"Wizard", Plain<TfrmWizard>},
        {"FileProperties", Plain<TFilePropDlg>},
        {"ZipProperties", Plain<TfrmZipProperties>},
        {"ZipSplit", Plain<TfrmZipSplit>},
        {"Certificates", Plain<TfrmCertificates>},
        {"Encrypt", Plain<TfrmEncrypt>},
        {"EncryptFile", Plain<TfrmEncryptFile>},
        {"DecryptFile", Plain<TfrmDecryptFile>},
    };
    // A reference to the static list, so callers share one copy and never rebuild it.
    return cases;
}

} // namespace vesk::test
