/*
 * Builds the progress window the wizard steps share: a fixed-size, modeless dialog with a file
 * label, a 0 to 100 progress bar and a Cancel button, plus an owned ZIP engine whose file, overall
 * and failure events go to the handlers here. Cancel, by button or plain Escape, only sets
 * CancelFlag. The progress handlers see the flag on their next call and ask through AskCancel,
 * which clears it on No. FExtracts, set by a subclass, picks which failed operations get a prompt,
 * and FAborted keeps any Abort answer. A non-spontaneous show centres the window and clears
 * CancelFlag.
 */
#include "qelWizProgress.h"

#include "qelDialogSupport.h"
#include "qelViewStrings.h"
#include "qelZipPrompts.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace vesk {

TfrmWizProgress::TfrmWizProgress(QWidget* Owner, const char* Name, std::string_view Caption,
                                 std::string_view LabelText)
    : TMyCustomForm(Owner), FZipArchive(std::make_unique<TZipArchiverVesk>()) {
    setObjectName(QString::fromLatin1(Name));
    setWindowTitle(ToQt(Caption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
    setFixedSize(326, 161);

    lblFileName = new QLabel(ToQt(LabelText), this);
    lblFileName->setObjectName(QStringLiteral("lblFileName"));
    // With no label text the label starts hidden; the progress handlers show it once a file name
    // arrives.
    lblFileName->setVisible(!LabelText.empty());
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
    // The lambda calls the virtual btnCancelClick, so a subclass override runs on a click.
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

    TZipArchiverVesk& e = *FZipArchive;
    e.SetName("ZipArchive");
    SetZipDesignSettings(e);
    e.Options().SetFlushBuffers(true);
    e.Options().SetShareMode(smShareDenyWrite);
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

// An engine still open is closed here, and any exception is swallowed so none leaves the
// destructor.
TfrmWizProgress::~TfrmWizProgress() {
    if (FZipArchive->IsOpen()) {
        try {
            FZipArchive->CloseArchive();
        } catch (...) {
        }
    }
}

// Without an owner window or native handles the base behaviour is used. Otherwise the native
// window is made transient for the owner's window.
void TfrmWizProgress::CreateParams() {
    QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    if (owner == nullptr || windowHandle() == nullptr || owner->windowHandle() == nullptr) {
        TMyCustomForm::CreateParams();
        return;
    }
    windowHandle()->setTransientParent(owner->windowHandle());
}

void TfrmWizProgress::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    // Only shows the program asks for do this, not ones coming from the window system.
    if (!Event->spontaneous()) {
        CenterFormOnMainForm(this);
        FormShow();
    }
}

void TfrmWizProgress::keyPressEvent(QKeyEvent* Event) {
    // Only Escape with no modifier acts as Cancel; click() takes the same path as a mouse press.
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        btnCancel->click();
        return;
    }
    TMyCustomForm::keyPressEvent(Event);
}

void TfrmWizProgress::FormShow() {
    CancelFlag = false;
}

void TfrmWizProgress::btnCancelClick() {
    CancelFlag = true;
}

bool TfrmWizProgress::AskCancel(bool ExtractQuestion) {
    TMessageRequest r;
    r.Owner = this;
    r.Text = std::string(ExtractQuestion ? SCancelExtractQuestion : SCancelAddQuestion);
    r.Caption = std::string(SConfirmCaption);
    r.Icon = TMsgIcon::Question;
    r.Buttons = TMsgButtons::YesNo;
    if (DesktopServices().MessageBox(r) == mrYes) {
        return true;
    }
    // On No the flag is cleared so the work continues and the bar updates again; on Yes it stays
    // set.
    CancelFlag = false;
    return false;
}

void TfrmWizProgress::ZipArchiveOverallProgress(double Progress, TZAProcessOperation Operation,
                                                TZAProgressPhase Phase, bool& Cancel) {
    QCoreApplication::processEvents();
    if (Phase == ppEnd) {
        lblFileName->setVisible(false);
    }
    // A Cancel during an operation other than add, update or extract leaves the engine's Cancel
    // untouched.
    if (Phase == ppProcess && CancelFlag) {
        if (Operation == poAdd || Operation == poUpdate) {
            Cancel = AskCancel(false);
        } else if (Operation == poExtract) {
            Cancel = AskCancel(true);
        }
    }
    if (!CancelFlag) {
        // The bar is not updated while a cancel is pending or confirmed. Truncation means 99.9
        // shows as 99.
        ProgressBar->setValue(static_cast<int>(std::trunc(Progress)));
    }
}

void TfrmWizProgress::ZipArchiveFileProgress(const std::string& FileName) {
    lblFileName->setText(PathToQt(FileName));
    lblFileName->setVisible(true);
}

void TfrmWizProgress::ZipArchiveProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation,
                                                   const std::string& ErrorMessage, TZAAction& Action) {
    // Each window asks only about the jobs it runs; any other answer is the engine's.
    const bool asked = FExtracts ? Operation == poAdd || Operation == poUpdate || Operation == poExtract
                                 : Operation == poAdd || Operation == poUpdate;
    if (!asked) {
        return;
    }
    Action = AskFileFailure(this, FileName, FileFailureSuffix(*FZipArchive, Operation), ErrorMessage);
    // FAborted only ever turns true, so one Abort answer is remembered for the rest of the run.
    FAborted = FAborted || Action == fxaAbort;
}

} // namespace vesk
