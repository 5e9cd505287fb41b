/*
 * Builds and runs the progress window that the drivers share. The constructor lays out one
 * labelled bar per group above a Cancel row. Cancel and Escape only set CancelFlag;
 * ShowOverallProgress, called from an engine's progress event, turns that flag into a Yes/No
 * question and paces repainting through EventsDue. Close requests are refused until Finish sets
 * FClosing, and CommitDone stops the questions once the work must run to its end. The two engine
 * helpers give every driver's ZIP engine the same settings and a close that never raises.
 */
#include "qelActionProgress.h"

#include "qelDialogSupport.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "qelZipPrompts.h"
#include "rtl/StopSignals.h"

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

TfrmActionProgress::TfrmActionProgress(QWidget* Owner, const char* Name, int Width, int Height,
                                       std::initializer_list<TGroupNames> Groups)
    : TMyCustomForm(Owner) {
    setObjectName(QLatin1String(Name));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
    setFixedSize(Width, Height);
    // Each label and bar is parented to its group box, so Qt deletes them with the box; FGroups
    // keeps only plain pointers, for Group() to look them up.
    for (const TGroupNames& names : Groups) {
        TGroup g{};
        g.Box = new QGroupBox(this);
        g.Box->setObjectName(QLatin1String(names.Box));
        g.Label = new QLabel(g.Box);
        g.Label->setObjectName(QLatin1String(names.Label));
        g.Bar = new QProgressBar(g.Box);
        g.Bar->setObjectName(QLatin1String(names.Bar));
        g.Bar->setRange(0, 100);
        g.Bar->setTextVisible(false);
        auto* l = new QVBoxLayout(g.Box);
        l->addWidget(g.Label);
        l->addWidget(g.Bar);
        FGroups.push_back(g);
    }
    btnCancel = new QPushButton(ToQt(SButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* layout = new QVBoxLayout(this);
    for (const TGroup& g : FGroups) {
        layout->addWidget(g.Box);
    }
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(btnCancel);
    layout->addLayout(row);
    btnCancel->setFocus();
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

void TfrmActionProgress::Finish() {
    // FClosing must be set before close(), or closeEvent and reject would refuse the request like
    // a user's.
    FClosing = true;
    hide();
    close();
}

void TfrmActionProgress::btnCancelClick() {
    CancelFlag = true;
}

void TfrmActionProgress::FormShow() {
    CancelFlag = false;
    CancelConfirmed = false;
}

void TfrmActionProgress::CommitDone() {
    FCommitted = true;
    CancelFlag = false;
    btnCancel->setEnabled(false);
}

void TfrmActionProgress::ShowProgress() {
    setVisible(true);
    show();
    repaint();
    QCoreApplication::processEvents();
    FSinceEvents.restart();
}

bool TfrmActionProgress::EventsDue() {
    constexpr qint64 EveryMs = 40;
    // A timer never started is invalid, so the first call is due; a call 25 ms after the last due
    // one returns false, and one 40 ms or more after it returns true and restarts the count.
    if (FSinceEvents.isValid() && FSinceEvents.elapsed() < EveryMs) {
        return false;
    }
    FSinceEvents.restart();
    return true;
}

bool TfrmActionProgress::AskCancel(std::string_view Question) {
    TMessageRequest r;
    r.Owner = this;
    r.Text = std::string(Question);
    r.Caption = std::string(SConfirmCaption);
    r.Icon = TMsgIcon::Question;
    r.Buttons = TMsgButtons::YesNo;
    if (DesktopServices().MessageBox(r) == mrYes) {
        CancelConfirmed = true;
        return true;
    }
    // No clears the flag, so the next progress step goes on unasked until Cancel is pressed again.
    CancelFlag = false;
    return false;
}

void TfrmActionProgress::ShowOverallProgress(double Progress, TZAProgressPhase Phase, bool& Cancel,
                                             std::string_view Question, QProgressBar* Bar) {
    // A stop signal cancels without a question.
    if (StopSignalReceived() != 0) {
        Cancel = true;
        return;
    }
    // After the commit, a press is dropped silently, so the bar keeps moving to the end.
    if (FCommitted) {
        CancelFlag = false;
    } else if (CancelFlag && Phase != ppEnd && AskCancel(Question)) {
        Cancel = true;
    }
    // While the flag stays set (after Yes) the bar is frozen, and the end phase always paints so
    // the bar shows its final value.
    if (!CancelFlag && (Phase == ppEnd || EventsDue())) {
        Bar->setValue(static_cast<int>(std::lround(Progress)));
        QCoreApplication::processEvents();
    }
}

void TfrmActionProgress::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    // A spontaneous show, one the window system caused, neither recentres the window nor resets
    // the cancel flags.
    if (!Event->spontaneous()) {
        CenterFormOnMainForm(this);
        FormShow();
    }
}

void TfrmActionProgress::closeEvent(QCloseEvent* Event) {
    if (FClosing) {
        TMyCustomForm::closeEvent(Event);
    } else {
        Event->ignore();
    }
}

// Escape stops as Cancel does; only the program closes the window.
void TfrmActionProgress::reject() {
    if (FClosing) {
        TMyCustomForm::reject();
    } else {
        btnCancelClick();
    }
}

void SetUpActionEngine(TZipArchiverVesk& Engine) {
    Engine.SetName("ZipArchive");
    SetZipDesignSettings(Engine);
    Engine.Options().SetFlushBuffers(false);
}

void CloseEngineQuietly(TZipArchiverVesk& Engine) noexcept {
    try {
        Engine.CloseArchive();
    } catch (...) {
    }
}

} // namespace vesk
