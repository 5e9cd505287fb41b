#include "qelActionEncrypt.h"

#include "qelActionExtract.h"
#include "qelActionStrings.h"
#include "qelDialogSupport.h"
#include "qelEncrypt.h"
#include "qelGlobal.h"
#include "qelMnuHlperMain.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "rtl/SecureString.h"
#include "rtl/SysUtils.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>

namespace vesk {

using namespace action;

TfrmEncryptArchive::TfrmEncryptArchive(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmEncryptArchive"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
    setFixedSize(484, 132);
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    lblFileName = new QLabel(GroupBox1);
    lblFileName->setObjectName(QStringLiteral("lblFileName"));
    TotProgressBar = new QProgressBar(GroupBox1);
    TotProgressBar->setObjectName(QStringLiteral("TotProgressBar"));
    TotProgressBar->setRange(0, 100);
    TotProgressBar->setTextVisible(false);
    auto* group = new QVBoxLayout(GroupBox1);
    group->addWidget(lblFileName);
    group->addWidget(TotProgressBar);
    btnCancel = new QPushButton(ToQt(SButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(btnCancel);
    layout->addLayout(row);
    btnCancel->setFocus();
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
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

void TfrmEncryptArchive::Finish() {
    FClosing = true;
    hide();
    close();
}

void TfrmEncryptArchive::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        CenterFormOnMainForm(this);
        FormShow();
    }
}

void TfrmEncryptArchive::closeEvent(QCloseEvent* Event) {
    if (FClosing) {
        TMyCustomForm::closeEvent(Event);
    } else {
        Event->ignore();
    }
}

void TfrmEncryptArchive::reject() {
    if (FClosing) {
        TMyCustomForm::reject();
    }
}

void TfrmEncryptArchive::FormShow() {
    CancelFlag = false;
    lblFileName->clear();
    const std::string name = FEngine != nullptr ? ExtractFileName(FEngine->FileName()) : std::string();
    setWindowTitle(ToQt(std::string(SEncryptingCaption) + name));
}

void TfrmEncryptArchive::btnCancelClick() {
    CancelFlag = true;
}

void TfrmEncryptArchive::OverallProgress(double Progress, TZAProgressPhase Phase, bool& Cancel) {
    if (CancelFlag && Phase != ppEnd) {
        TMessageRequest r;
        r.Owner = this;
        r.Text = std::string(SActCancelEncryptQuestion);
        r.Caption = std::string(SConfirmCaption);
        r.Icon = TMsgIcon::Question;
        r.Buttons = TMsgButtons::YesNo;
        if (DesktopServices().MessageBox(r) == mrYes) {
            Cancel = true;
        } else {
            CancelFlag = false;
        }
    }
    if (!CancelFlag) {
        TotProgressBar->setValue(static_cast<int>(std::lround(Progress)));
        QCoreApplication::processEvents();
    }
}

void TfrmEncryptArchive::FileProgress(const std::string& FileName) {
    lblFileName->setText(ToQt(std::string(SEncryptingFile) + FileName));
    repaint();
    QCoreApplication::processEvents();
}

void TfrmEncryptArchive::ProcessFileFailure(const std::string& FileName, const std::string& ErrorMessage,
                                            TZAAction& Action) {
    DesktopServices().ErrorBeep();
    TMessageRequest r;
    r.Owner = this;
    r.Text = ErrorMessage;
    r.Text += "\r\n";
    r.Text += SFailureFile;
    r.Text += '"';
    r.Text += FileName;
    r.Text += '"';
    r.Text += SFailureNotEncrypted;
    r.Caption = std::string(SErrorBoxCaption);
    r.Icon = TMsgIcon::Error;
    r.Buttons = TMsgButtons::AbortRetryIgnore;
    switch (DesktopServices().MessageBox(r)) {
    case mrRetry:
        Action = fxaRetry;
        break;
    case mrIgnore:
        Action = fxaIgnore;
        break;
    default:
        Action = fxaAbort;
        break;
    }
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
            try {
                E.CloseArchive();
            } catch (...) {
            }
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
    form.setVisible(true);
    form.show();
    form.repaint();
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
    if (GetArchiveKind(paths.front()) == akZip) {
        RunEncryptArchive(paths.front());
    } else {
        ShowMessageBox(std::string(SArchiveNotValid), false);
    }
}

} // namespace vesk
