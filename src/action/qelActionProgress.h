// The progress window of veskaction's extract, encrypt and add drivers: a fixed-size
// dialog centred on the screen, one or more group boxes each holding a file label and a
// smooth bar, and a Cancel button on a row of its own below them. Only the program
// closes it: the user's close request is refused, and Cancel (or Escape) only raises
// the cancel flag, so that the question whether to stop is asked at the engine's next
// progress step. Each driver's window adds its caption, its texts and the engines it listens to.
//
// The ZIP engine these windows work with gets the same published settings everywhere;
// SetUpActionEngine gives them, and TEngineClose closes an engine on every way out.
#pragma once

#include "ZipArchiverVesk.h"
#include "qelCustomForm.h"

#include <QElapsedTimer>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class QCloseEvent;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QShowEvent;

namespace vesk {

class TfrmActionProgress : public TMyCustomForm {
    Q_OBJECT

public:
    // The object names of a group box, of its label and of its bar.
    struct TGroupNames {
        const char* Box;
        const char* Label;
        const char* Bar;
    };
    struct TGroup {
        QGroupBox* Box;
        QLabel* Label;
        QProgressBar* Bar;
    };

    // Builds the window named Name with a client area of Width × Height and Groups,
    // top to bottom, above the Cancel row.
    TfrmActionProgress(QWidget* Owner, const char* Name, int Width, int Height,
                       std::initializer_list<TGroupNames> Groups);

    // Makes the window visible in front and paints it before the work starts, letting
    // pending events run so that it is drawn at once.
    void ShowProgress();
    // Lets the program close the window, then hides and closes it.
    void Finish();

    bool CancelFlag = false;
    // Yes was answered to a question about cancelling.
    bool CancelConfirmed = false;
    // The work is committed: what still runs (the rewrite of the local headers that
    // hides the names) must run to its end, so Cancel is no longer offered and a press
    // made since the commit is dropped, unasked.
    void CommitDone();
    QPushButton* btnCancel = nullptr;

    void btnCancelClick();
    // Run each time the window is shown: clears the cancel flag. A driver's window adds
    // its caption and clears its labels.
    virtual void FormShow();

protected:
    const TGroup& Group(std::size_t Index) const { return FGroups.at(Index); }
    // True at most every few hundredths of a second: the engines report every file, and
    // painting the window for each of a few thousand small files took longer than
    // packing them. The first call is always due.
    bool EventsDue();
    // Asks Question (Yes and No); true when the user wants to stop. No clears the cancel
    // flag, and the work goes on.
    bool AskCancel(std::string_view Question);
    // The ZIP engine's overall progress: with the cancel flag set, outside the end
    // phase, Question decides whether the engine stops; while the flag is clear Bar
    // shows the rounded percentage and pending events run, so that Cancel is heard.
    void ShowOverallProgress(double Progress, TZAProgressPhase Phase, bool& Cancel, std::string_view Question,
                             QProgressBar* Bar);

    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void reject() override;

private:
    std::vector<TGroup> FGroups;
    bool FClosing = false;
    bool FCommitted = false;
    QElapsedTimer FSinceEvents;
};

// The published settings of the drivers' ZIP engines: named "ZipArchive", the views'
// shared settings (SetZipDesignSettings), no flushing.
void SetUpActionEngine(TZipArchiverVesk& Engine);

// Closes the engine's archive (nothing happens when none is open); what the close
// raises is swallowed, as the error of the work itself is the one reported.
void CloseEngineQuietly(TZipArchiverVesk& Engine) noexcept;

// Closes an engine's archive on every way out of a block.
class TEngineClose {
public:
    explicit TEngineClose(TZipArchiverVesk& Engine) : FEngine(Engine) {}
    ~TEngineClose() { CloseEngineQuietly(FEngine); }
    TEngineClose(const TEngineClose&) = delete;
    TEngineClose& operator=(const TEngineClose&) = delete;

private:
    TZipArchiverVesk& FEngine;
};

} // namespace vesk
