// Every dialog of the archive views and of the encryption commands, as a user meets it:
// each captioned control has an Alt+letter key of its own among what shows at once, a
// label in front of an edit leads there, and at the default font and at a larger one
// every control fits inside its dialog, whole, overlapping none beside it.
#include "DialogTestSupport.h"
#include "WindowChecks.h"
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

using namespace vesk;
using namespace vesk::test;

namespace {

struct TDialogCase {
    const char* Name;
    std::function<std::unique_ptr<QDialog>()> Make;
};

template <typename T> std::unique_ptr<QDialog> Plain() {
    return std::make_unique<T>();
}

const std::vector<TDialogCase>& Dialogs() {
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
    return cases;
}

class DialogKeysLayout : public DialogTest {
protected:
    TPrivateHome Home{Dir / "private"};
    // Shows each dialog as it first appears, runs Check on it and closes it.
    void ForEachDialog(const std::function<std::vector<std::string>(QDialog&)>& Check) {
        std::vector<std::string> problems;
        for (const TDialogCase& c : Dialogs()) {
            SCOPED_TRACE(c.Name);
            std::unique_ptr<QDialog> dialog = c.Make();
            dialog->show();
            SettleLayouts();
            for (const std::string& p : Check(*dialog)) {
                problems.push_back(std::string(c.Name) + " - " + p);
            }
            dialog->hide();
        }
        std::string all;
        for (const std::string& p : problems) {
            all += p + "\n";
        }
        EXPECT_TRUE(problems.empty()) << all;
    }
};

TEST_F(DialogKeysLayout, EveryCaptionedControlHasAKeyOfItsOwn) {
    ForEachDialog([](QDialog& D) { return KeyProblems(&D); });
}

TEST_F(DialogKeysLayout, NoTextNamesAPartOfWindowsThisDesktopLacks) {
    ForEachDialog([](QDialog& D) { return WindowsWordProblems(&D); });
}

TEST_F(DialogKeysLayout, EveryControlFitsAtTheDefaultFont) {
    ForEachDialog([](QDialog& D) { return LayoutProblems(&D); });
}

TEST_F(DialogKeysLayout, EveryControlFitsAtALargerFont) {
    TScaledFont larger(1.5);
    ForEachDialog([](QDialog& D) { return LayoutProblems(&D); });
}

} // namespace
