#include "qelWizZipCreate.h"

#include "qelDialogSupport.h"
#include "qelViewStrings.h"
#include "rtl/SysUtils.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>

namespace vesk {

TfrmWizZipCreate::TfrmWizZipCreate(QWidget* Owner)
    : TMyCustomForm(Owner), FZipArchive(std::make_unique<TZipArchiverVesk>()) {
    setObjectName(QStringLiteral("frmWizZipCreate"));
    setWindowTitle(ToQt(SWizAddingCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
    setFixedSize(326, 161);

    lblFileName = new QLabel(ToQt(SWizBuildingFileList), this);
    lblFileName->setObjectName(QStringLiteral("lblFileName"));
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    btnCancel = new QPushButton(ToQt(SButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblFileName);
    layout->addWidget(ProgressBar);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(btnCancel);
    row->addStretch();
    layout->addLayout(row);
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

    TZipArchiverVesk& e = *FZipArchive;
    e.SetName("ZipArchive");
    e.SetExtractCorruptedFiles(false);
    e.SetCompressionLevel(clNormal);
    e.SetCompressionMode(6);
    e.SetSpanningMode(smNone);
    e.Options().SetOverwriteMode(omIfNewer);
    e.Options().SetStorePath(spFullPath);
    e.Options().SetFlushBuffers(true);
    e.Options().SetOEMFileNames(true);
    e.Options().SetUTF8(false);
    e.Options().SetShareMode(smShareDenyWrite);
    e.SetInMemory(false);
    e.SetZip64Mode(zmAuto);
    e.SetCompressionMethod(zcmDeflate);
    e.SetEncryptionMethod(emPKTraditional);
    e.OnFileProgress = [this](TComponent*, const std::string& FileName, double, TZAProcessOperation,
                              TZAProgressPhase, bool&) { ZipArchiveFileProgress(FileName); };
    e.OnOverallProgress = [this](TComponent*, double Progress, TZAProcessOperation Operation,
                                 TZAProgressPhase Phase, bool& Cancel) {
        ZipArchiveOverallProgress(Progress, Operation, Phase, Cancel);
    };
    e.OnProcessFileFailure = [this](TComponent*, const std::string& FileName, TZAProcessOperation Operation,
                                    int, int, const std::string& ErrorMessage, TZAAction& Action) {
        ZipArchiveProcessFileFailure(FileName, Operation, ErrorMessage, Action);
    };
}

TfrmWizZipCreate::~TfrmWizZipCreate() {
    if (FZipArchive->IsOpen()) {
        try {
            FZipArchive->CloseArchive();
        } catch (...) {
        }
    }
}

void TfrmWizZipCreate::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        CenterFormOnMainForm(this);
        FormShow();
    }
}

void TfrmWizZipCreate::FormShow() {
    CancelFlag = false;
}

void TfrmWizZipCreate::btnCancelClick() {
    CancelFlag = true;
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
    const bool made = Create || !FileExists(ArchiveName);
    if (Create) {
        e.OpenArchiveWithMode(fmArchiveCreate);
    } else {
        e.OpenArchive();
    }
    std::vector<std::string> masks;
    if (FileList != nullptr) {
        for (int i = 0; i < FileList->count(); ++i) {
            masks.push_back(FromQt(FileList->item(i)->text()));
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
    try {
        e.AddFiles();
    } catch (...) {
        close();
        throw;
    }
    close();
}

void TfrmWizZipCreate::ZipArchiveOverallProgress(double Progress, TZAProcessOperation Operation,
                                                 TZAProgressPhase Phase, bool& Cancel) {
    QCoreApplication::processEvents();
    if (Phase == ppEnd) {
        lblFileName->setVisible(false);
    }
    if (Phase == ppProcess && CancelFlag) {
        std::string_view question;
        if (Operation == poAdd || Operation == poUpdate) {
            question = SCancelAddQuestion;
        } else if (Operation == poExtract) {
            question = SCancelExtractQuestion;
        }
        if (!question.empty()) {
            TMessageRequest r;
            r.Owner = this;
            r.Text = std::string(question);
            r.Caption = std::string(SConfirmCaption);
            r.Icon = TMsgIcon::Question;
            r.Buttons = TMsgButtons::YesNo;
            if (DesktopServices().MessageBox(r) == mrYes) {
                Cancel = true;
            } else {
                CancelFlag = false;
            }
        }
    }
    if (!CancelFlag) {
        ProgressBar->setValue(static_cast<int>(std::trunc(Progress)));
    }
}

void TfrmWizZipCreate::ZipArchiveFileProgress(const std::string& FileName) {
    lblFileName->setText(ToQt(FileName));
    lblFileName->setVisible(true);
}

void TfrmWizZipCreate::ZipArchiveProcessFileFailure(const std::string& FileName,
                                                    TZAProcessOperation Operation,
                                                    const std::string& ErrorMessage, TZAAction& Action) {
    std::string_view suffix;
    switch (Operation) {
    case poAdd:
        suffix = SFailureNotAdded;
        break;
    case poUpdate:
        suffix = SFailureNotUpdated;
        break;
    default:
        return;
    }
    TMessageRequest r;
    r.Owner = this;
    r.Text = ErrorMessage + "\r\n" + std::string(SFailureFile) + "\"" + FileName + "\"" + std::string(suffix);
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

} // namespace vesk
