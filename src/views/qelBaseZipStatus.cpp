// The status bar of the archive views' base: the totals and selection panels, the
// panel for per-file texts during an operation, the progress bar with the task-bar
// progress, and the busy cursor.
#include "qelBaseZipFrm.h"

#include "qelDialogSupport.h"
#include "qelViewStrings.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

#include <algorithm>
#include <cmath>

namespace vesk {

// --- Task-bar progress -----------------------------------------------------------------

namespace {

// The task-bar list object of the desktop; there is none on this platform, so the view
// unit keeps none.
struct TTaskbarList {
    void SetProgressState(int) {}
    void SetProgressValue(std::uint64_t, std::uint64_t) {}
};

TTaskbarList* TaskbarList() {
    return nullptr;
}

} // namespace

// States outside 1 to 4 are sent as 0. TaskbarList returns null here, so both task-bar calls do
// nothing.
void SetTaskbarProgressState(int State) {
    if (TTaskbarList* list = TaskbarList()) {
        list->SetProgressState(State >= 1 && State <= 4 ? State : 0);
    }
}

void SetTaskbarProgressValue(std::uint64_t Completed, std::uint64_t Total) {
    if (TTaskbarList* list = TaskbarList()) {
        list->SetProgressValue(Completed, Total);
    }
}

// --- Status bar and progress ----------------------------------------------------------

void TfrmBaseZip::ShowStatusBar() {
    StatusBar->show();
}

void TfrmBaseZip::HideStatusBar() {
    StatusBar->hide();
}

// An index outside 0 to 2 is ignored. Panel 0 counts the selection, 1 holds the totals and 2 the
// operation text.
void TfrmBaseZip::SetStatusPanelText(int Panel, const std::string& Text) {
    if (Panel >= 0 && Panel < 3) {
        FPanels[Panel]->setText(ToQt(Text));
    }
}

// FileCount 0 and 1 both take the singular text. Sizes are shown in whole kilobytes, so 2,560,000
// unpacked bytes show as 2500 with thousands separators.
void TfrmBaseZip::UpdateStatusTotals() {
    ClearStatusBar();
    FPanels[1]->setText(ToQt(std::to_string(FileCount) +
                             std::string(FileCount <= 1 ? STotalFile : STotalFiles) +
                             IntToStrThousands(FTotalUnpacked / 1024) + std::string(SKiloBytes)));
    // Rows still selected after an operation are still what the first panel counts.
    if (ZipView != nullptr && ZipView->selectionModel() != nullptr && !SelectedNodes().empty()) {
        ZipViewChange();
    } else {
        FPanels[0]->setText(ToQt(SNoFilesSelected));
    }
}

// The progress bar stays while FProgressActive is set, so clearing the texts mid-operation leaves
// it in place.
void TfrmBaseZip::ClearStatusBar() {
    FPanels[0]->clear();
    FPanels[1]->clear();
    if (!FProgressActive) {
        ProgressBar->hide();
        SetTaskbarProgressState(0);
    }
}

void TfrmBaseZip::ShowOperationPanel() {
    // setFixedWidth(0) below shrinks the panels, so a second call before HideOperationPanel finds
    // width 0 and keeps the widths saved the first time. The operation panel takes the sum of
    // both.
    FSavedPanelWidths[0] = FPanels[0]->width() > 0 ? FPanels[0]->maximumWidth() : FSavedPanelWidths[0];
    FSavedPanelWidths[1] = FPanels[1]->width() > 0 ? FPanels[1]->maximumWidth() : FSavedPanelWidths[1];
    for (int i = 0; i < 2; ++i) {
        FPanels[i]->setFixedWidth(0);
        FPanels[i]->hide();
    }
    FPanels[2]->clear();
    FPanels[2]->setFixedWidth(FSavedPanelWidths[0] + FSavedPanelWidths[1]);
    FPanels[2]->show();
}

// Panels are restored in reverse order with their saved widths, then UpdateStatusTotals refills
// the cleared texts.
void TfrmBaseZip::HideOperationPanel() {
    FPanels[2]->setFixedWidth(0);
    FPanels[2]->hide();
    for (int i = 1; i >= 0; --i) {
        FPanels[i]->clear();
        FPanels[i]->setFixedWidth(FSavedPanelWidths[i]);
        FPanels[i]->show();
    }
    UpdateStatusTotals();
}

void TfrmBaseZip::SetOperationText(const std::string& Text) {
    FPanels[2]->setText(PathToQt(Text));
}

std::string TfrmBaseZip::StatusPanelText(int Panel) const {
    return Panel >= 0 && Panel < 3 ? FromQt(FPanels[Panel]->text()) : std::string();
}

bool TfrmBaseZip::StatusPanelVisible(int Panel) const {
    return Panel >= 0 && Panel < 3 && !FPanels[Panel]->isHidden();
}

int TfrmBaseZip::StatusPanelWidth(int Panel) const {
    return Panel >= 0 && Panel < 3 ? FPanels[Panel]->maximumWidth() : 0;
}

void TfrmBaseZip::ShowProgress() {
    FProgressActive = true;
    // An invalid timer makes the first SetProgress draw at once.
    FProgressShown.invalidate();
    ProgressBar->show();
    ProgressBar->setValue(0);
    SetTaskbarProgressValue(0, 100);
    SetTaskbarProgressState(2);
}

void TfrmBaseZip::HideProgress() {
    FProgressActive = false;
    ProgressBar->hide();
    SetTaskbarProgressState(0);
}

// Returns false unless a cancel was requested. Yes confirms it, and No clears the request so the
// operation goes on.
bool TfrmBaseZip::ConfirmCancel(std::string_view Question) {
    if (!CancelRequested) {
        return false;
    }
    TMessageRequest r;
    r.Owner = MainWindowHandle;
    r.Text = std::string(Question);
    r.Caption = std::string(SConfirmCaption);
    r.Icon = TMsgIcon::Question;
    r.Buttons = TMsgButtons::YesNo;
    if (DesktopServices().MessageBox(r) == mrYes) {
        return true;
    }
    CancelRequested = false;
    return false;
}

// Truncates and clamps, so 42.9 gives 42, -5 gives 0 and 150 gives 100. It redraws and runs
// processEvents only on the first call, at 100, when the value falls, or once ProgressIntervalMs
// has passed since the last draw.
void TfrmBaseZip::SetProgress(double Percent) {
    const int value = static_cast<int>(std::clamp(std::trunc(Percent), 0.0, 100.0));
    const bool due = !FProgressShown.isValid() || value >= 100 || value < ProgressBar->value() ||
                     FProgressShown.hasExpired(ProgressIntervalMs);
    if (!due) {
        return;
    }
    FProgressShown.start();
    ProgressBar->setValue(value);
    SetTaskbarProgressValue(static_cast<std::uint64_t>(value), 100);
    ProgressBar->repaint();
    QCoreApplication::processEvents();
}

void TfrmBaseZip::SetBusyCursor() {
    // Nested calls count depth, and only the first sets the wait cursor.
    if (++FCursorDepth == 1) {
        ZipView->setCursor(Qt::WaitCursor);
    }
}

void TfrmBaseZip::SetNormalCursor() {
    // Clears the cursor and the whole depth in one call.
    FCursorDepth = 0;
    ZipView->unsetCursor();
}

} // namespace vesk
