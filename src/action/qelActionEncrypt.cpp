#include "qelActionEncrypt.h"

#include "qelActionExtract.h"
#include "qelActionStrings.h"
#include "qelDialogSupport.h"
#include "qelEncrypt.h"
#include "qelGlobal.h"
#include "qelMnuHlperMain.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "qelZipPrompts.h"
#include "rtl/SecureString.h"
#include "rtl/SysUtils.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <cmath>

namespace vesk {

using namespace action;

TfrmEncryptArchive::TfrmEncryptArchive(QWidget* Owner)
    : TfrmActionProgress(Owner, "frmEncryptArchive", 484, 132,
                         {{"GroupBox1", "lblFileName", "TotProgressBar"}}) {
    GroupBox1 = Group(0).Box;
    lblFileName = Group(0).Label;
    TotProgressBar = Group(0).Bar;
}

void TfrmEncryptArchive::WorkOn(TZipArchiverVesk& Engine) {
    FEngine = &Engine;
    Engine.OnOverallProgress = [this](TComponent*, double Progress, TZAProcessOperation,
                                      TZAProgressPhase Phase,
                                      bool& Cancel) { OverallProgress(Progress, Phase, Cancel); };
    Engine.OnFileProgress = [this](TComponent*, const std::string& FileName, double, TZAProcessOperation,
                                   TZAProgressPhase, bool&) { FileProgress(FileName); };
    Engine.OnProcessFileFailure = [this](TComponent*, const std::string& FileName, TZAProcessOperation, int,
                                         int, const std::string& ErrorMessage, TZAAction& Action) {
        ProcessFileFailure(FileName, ErrorMessage, Action);
    };
}

void TfrmEncryptArchive::FormShow() {
    TfrmActionProgress::FormShow();
    lblFileName->clear();
    const std::string name = FEngine != nullptr ? ExtractFileName(FEngine->FileName()) : std::string();
    setWindowTitle(ToQt(std::string(SEncryptingCaption) + name));
}

void TfrmEncryptArchive::OverallProgress(double Progress, TZAProgressPhase Phase, bool& Cancel) {
    ShowOverallProgress(Progress, Phase, Cancel, SActCancelEncryptQuestion, TotProgressBar);
}

void TfrmEncryptArchive::FileProgress(const std::string& FileName) {
    lblFileName->setText(ToQt(std::string(SEncryptingFile) + FileName));
    repaint();
    QCoreApplication::processEvents();
}

void TfrmEncryptArchive::ProcessFileFailure(const std::string& FileName, const std::string& ErrorMessage,
                                            TZAAction& Action) {
    DesktopServices().ErrorBeep();
    Action = AskFileFailure(this, FileName, FileFailureSuffix(poEncrypt), ErrorMessage);
}

void RunEncryptArchive(const std::string& Path) {
    if (ToQt(ExtractFileExt(Path)).toLower() == QStringLiteral(".exe")) {
        ShowErrorMessage(std::string(SCannotEncryptSfx), true);
        return;
    }
    TZipArchiverVesk engine;
    engine.SetZip64Mode(zmAuto);
    engine.SetTempDir(ProgramOptions.TempDir);
    engine.SetFileName(Path);
    engine.OpenArchive();
    struct TClose {
        TZipArchiverVesk& E;
        ~TClose() {
            CloseEngineQuietly(E);
            E.ClearRecipients();
        }
    } close{engine};

    std::string password;
    TEncryptionMethod method = emPKTraditional;
    std::uint8_t type = 0;
    bool encryptNames = false;
    bool masterKey = false;
    {
        TfrmEncrypt dialog;
        dialog.Archiver = &engine;
        dialog.btnHelp->setEnabled(false);
        if (dialog.exec() == QDialog::Accepted) {
            password = dialog.Password();
            method = dialog.EncryptionMethod();
            type = dialog.EncryptionType();
            encryptNames = dialog.EncryptFilenames();
            masterKey = dialog.MasterKeyEnabled();
        }
    }
    if (type == 0) {
        return;
    }
    if (!engine.HasUnencryptedItems()) {
        ShowErrorMessage(std::string(SAllEncrypted), true);
        return;
    }
    engine.SetPassword(password);
    WipeString(password);
    engine.SetEncryptionMethod(method);
    engine.EncryptMode() = type;
    engine.UseMasterKey = masterKey;
    engine.MasterKeyCert = MasterKeyCert.Context;
    engine.SetEncryptCentralDirectory(encryptNames);
    TfrmEncryptArchive form;
    form.WorkOn(engine);
    struct TFinish {
        TfrmEncryptArchive& Form;
        ~TFinish() { Form.Finish(); }
    } finish{form};
    form.ShowProgress();
    engine.EncryptItems();
    if (encryptNames && !engine.Cancelled()) {
        engine.RewriteLocalHeaders("*.*");
    }
    engine.SetPassword("");
}

void EncryptArchiveFromList(const std::string& ListFile) {
    const std::vector<std::string> paths = ReadActionList(ListFile);
    if (paths.empty()) {
        return;
    }
    if (!PutBackOrTell(paths.front())) {
        return;
    }
    if (GetArchiveKind(paths.front()) == akZip) {
        RunEncryptArchive(paths.front());
    } else {
        ShowMessageBox(std::string(SArchiveNotValid), false);
    }
}

} // namespace vesk
