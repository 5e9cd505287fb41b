/*
 * Runs one archive extraction for the wizard's progress window, choosing the path by archive kind:
 * a hidden ZIP view over the window's own ZIP engine, a hidden 7-Zip view with its bridge, a
 * hidden generic view for RAR, or the outside library's C-style call fed by the static callbacks
 * above. Each path routes its engine's or component's events back to this window's handlers. Those
 * handlers update the bar and file label, turn a pressed Cancel (CancelFlag) into a confirm
 * question, and send password, overwrite and failure questions to the shared prompts. Failed
 * gathers every reported failure, and Execute closes the window only after a path returns
 * normally.
 */
#include "qelWizExtract.h"

#include "qel7ZipError.h"
#include "qel7ZipForm.h"
#include "qel7zip.h"
#include "qelArchiveForm.h"
#include "qelArchivePrompts.h"
#include "qelArchiveUtils.h"
#include "qelDialogSupport.h"
#include "qelViewStrings.h"
#include "qelZipForm.h"
#include "qelZipPrompts.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace vesk {

namespace {

// Owner is the void pointer the library hands back, which is the `this` given to XarcExtractFile;
// the cast holds only for that.
TfrmWizExtract* WindowOf(void* Owner) {
    return static_cast<TfrmWizExtract*>(Owner);
}

// A null text from the library becomes an empty string, so no handler builds a std::string from a
// null pointer.
std::string Text(const char* S) {
    return S != nullptr ? S : "";
}

// The outside library's calls, handed to the window with the library's values in the
// library's order.
void CbError(void* Owner, const char* T1, const char* T2, const char* T3, int Code) {
    WindowOf(Owner)->ArchiveError(Text(T1), Text(T2), Text(T3), Code);
}
void CbExtractBegin(void* Owner, const char* Name, std::int64_t) {
    WindowOf(Owner)->ArchiveExtractBegin(Text(Name));
}
// The handler fills a local flag that is then copied out, so the library's Cancel is written on
// every call, false unless the handler asked to abort.
void CbProgress(void* Owner, std::uint8_t Unused, std::uint8_t Percent, bool* Cancel) {
    bool abort = false;
    WindowOf(Owner)->ArchiveProgress(Unused, Percent, abort);
    *Cancel = abort;
}
void CbOverwrite(void* Owner, const char* FileName, double DosDateTime, bool* Skip) {
    bool skip = false;
    WindowOf(Owner)->ArchiveOverwrite(Text(FileName), DosDateTime, skip);
    *Skip = skip;
}
// The returned pointer points into the window's FPassword, which ArchiveGetPassword has just
// filled. It therefore stays valid after this call returns, until the member is changed again.
void CbGetPassword(void* Owner, const char* FileName, const char** Password, bool* Ok) {
    TfrmWizExtract* w = WindowOf(Owner);
    bool go = false;
    w->ArchiveGetPassword(Text(FileName), go);
    *Ok = go;
    *Password = w->LibraryPassword().c_str();
}
// The library's int flag is narrowed to a byte for the handler, and the answer comes back through
// a local.
void CbNextVolume(void* Owner, const char* Name, int Flag, int* Answer) {
    int answer = 0;
    WindowOf(Owner)->ArchiveNextVolume(Text(Name), static_cast<std::uint8_t>(Flag), answer);
    *Answer = answer;
}

} // namespace

TfrmWizExtract::TfrmWizExtract(QWidget* Owner)
    : TfrmWizProgress(Owner, "frmWizExtract", SWizExtractCaption, {}) {
    FExtracts = true;
    // The ZIP path starts in prompt mode, so the engine asks before overwriting an existing file.
    FZipArchive->Options().SetOverwriteMode(omPrompt);
    // The base constructor wires the other engine events. Only the password event is added here,
    // because only the extraction window asks for passwords.
    FZipArchive->OnPassword = [this](TComponent*, const std::string& FileName, std::string& NewPassword,
                                     bool& Skip) { ZipArchivePassword(FileName, NewPassword, Skip); };
}

void TfrmWizExtract::btnCancelClick() {
    TfrmWizProgress::btnCancelClick();
    // FRarView is non-null only while ExtractRar is inside ExtractAll, so this also flags the
    // hidden RAR view itself during that run.
    if (FRarView != nullptr) {
        FRarView->CancelRequested = true;
    }
}

// --- Extraction ---------------------------------------------------------------------------

void TfrmWizExtract::Execute() {
    // The default branch takes avkOther and any other value. Among those, RAR is told apart by
    // IsRarFile and everything else goes to the outside library.
    switch (ArchiveKind) {
    case avkZip:
        ExtractZip();
        break;
    case avkSevenZip:
        ExtractSevenZip();
        break;
    default:
        if (IsRarFile(ArchiveName)) {
            ExtractRar();
        } else {
            ExtractOther();
        }
        break;
    }
    // This is reached only when no exception escaped the chosen path; an exception skips close and
    // goes to the caller.
    close();
}

void TfrmWizExtract::ExtractZip() {
    TfrmZip view;
    view.setVisible(false);
    // The view drives this window's engine; the engine's events stay this window's.
    TZipArchiverVesk& e = *FZipArchive;
    // The four handlers are captured before SetZipArchive and put back after it.
    const auto events =
        std::make_tuple(e.OnFileProgress, e.OnOverallProgress, e.OnPassword, e.OnProcessFileFailure);
    view.SetZipArchive(FZipArchive.get());
    std::tie(e.OnFileProgress, e.OnOverallProgress, e.OnPassword, e.OnProcessFileFailure) = events;
    e.SetFileName(ArchiveName);
    e.OpenArchive();
    // On any exception the archive is closed and the engine detached from the local view before
    // rethrowing, the same steps as the normal exit below.
    try {
        view.ExtractAll(ExtractDir, true);
    } catch (...) {
        e.CloseArchive();
        view.SetZipArchive(nullptr);
        throw;
    }
    e.CloseArchive();
    view.SetZipArchive(nullptr);
}

void TfrmWizExtract::ExtractSevenZip() {
    Tfrm7ZipWiz view;
    view.setVisible(false);
    try {
        view.OpenArchive(ArchiveName);
    } catch (...) {
        // No password for the names: nothing is extracted. Cancel in the prompt stopped
        // it without a word; a skipped password is told why, as the main window tells it.
        if (view.OpenPasswordCancelled()) {
            if (view.OpenPasswordSkipped()) {
                ShowErrorMessage(std::string(SOpenArchiveNamesEncrypted), true);
            }
            // Returning without an exception lets Execute close the window normally, and
            // CancelFlag records that the run was stopped.
            CancelFlag = true;
            return;
        }
        throw;
    }
    TSevenZipCallbacks callbacks;
    callbacks.ErrorCallback = [this](TBaseThread* Sender, const std::string& FileName, std::uint8_t Kind,
                                     bool& IgnoreAll, bool& Abort) {
        SevenZipError(Sender, FileName, Kind, IgnoreAll, Abort);
    };
    // Progress is handled by SevenZipProgress, which can set Cancel after asking the user.
    callbacks.ProgressCallback = [this](TBaseThread* Sender, double Percent, bool& Cancel) {
        SevenZipProgress(Sender, Percent, Cancel);
    };
    // Passwords are asked by the bridge itself.
    callbacks.PasswordCallback = [](TBaseThread*, const std::string&, std::string&, bool&) {};
    // The archive is closed whether ExtractAll returns or throws.
    try {
        view.WizardBridge().ExtractAll(ExtractDir, true, callbacks);
    } catch (...) {
        view.CloseArchive(false);
        throw;
    }
    view.CloseArchive(false);
}

void TfrmWizExtract::ExtractRar() {
    TfrmArchive view;
    view.setVisible(false);
    view.OpenArchive(ArchiveName);
    TRAR* rar = view.Rar();
    // A null Rar() means the generic view did not open the file as RAR, so nothing can be
    // extracted.
    if (rar == nullptr) {
        throw Exception(std::string(SArchiveNotValid));
    }
    rar->OnProgress = [this](TRAR*, const std::string& Name, std::int64_t Total, std::int64_t Done,
                             std::int64_t, std::int64_t) { RarProgress(Name, Total, Done); };
    rar->OnPasswordRequired = [this](TRAR*, bool, const std::string& Name, std::string& Password,
                                     bool& Cancel) { RarPasswordRequired(Name, Password, Cancel); };
    rar->OnReplace = [this](TRAR*, const TRARReplaceData& Existing, const TRARReplaceData& New,
                            TRARReplaceAction& Action) { RarReplace(Existing, New, Action); };
    // The view gets overwrite setting 0, and the window's own mode restarts at prompt, so a Yes to
    // All or No to All from an earlier run is not carried over; RarReplace answers each replace.
    view.SetOverwriteMode(0);
    FOverwriteMode = omPrompt;
    // FRarView and FRar are set just before ExtractAll and cleared on both exits. btnCancelClick
    // and RarProgress rely on them being set only during the run.
    FRarView = &view;
    FRar = rar;
    lblFileName->clear();
    lblFileName->setVisible(true);
    try {
        view.ExtractAll(ExtractDir, true);
    } catch (...) {
        FRarView = nullptr;
        FRar = nullptr;
        lblFileName->setVisible(false);
        throw;
    }
    FRarView = nullptr;
    FRar = nullptr;
    lblFileName->setVisible(false);
    // This only ORs, so failures already reported by the handlers stay recorded.
    Failed = Failed || !view.LastExtractSucceeded();
}

void TfrmWizExtract::ExtractOther() {
    // Both are reset for this run. FPasswordAsked later tells ShowArchiveError whether a password
    // prompt was shown.
    FPasswordAsked = false;
    FOverwriteMode = omPrompt;
    // The library takes the host's names as they are (UTF-8): no code-page form or
    // short name is needed to reach the file.
    const int type = GetArchiveTypeOfFile(ArchiveName);
    // `this` is passed as the owner that each callback casts back. A false return marks the run as
    // failed, in addition to any failures ArchiveError reported.
    if (!XarcExtractFile(this, ArchiveName.c_str(), type, "*.*", ExtractDir.c_str(), true, true, &CbError,
                         &CbExtractBegin, &CbProgress, &CbOverwrite, &CbGetPassword, &CbNextVolume)) {
        Failed = true;
    }
}

// --- The ZIP engine's events --------------------------------------------------------------

void TfrmWizExtract::ZipArchivePassword(const std::string& FileName, std::string& NewPassword,
                                        bool& SkipFile) {
    AskZipPassword(this, *FZipArchive, FileName, NewPassword, SkipFile);
}

// --- The 7-Zip bridge's calls (on this thread, the worker waiting) -------------------------

void TfrmWizExtract::SevenZipProgress(TBaseThread*, double Percent, bool& Cancel) {
    // Pending events run first, so a Cancel click since the last call has already set CancelFlag.
    QCoreApplication::processEvents();
    // With Cancel pending, the user is asked. On No, AskCancel clears CancelFlag and the bar
    // updates again; on Yes the flag stays set and the bar is left as it was.
    if (CancelFlag) {
        Cancel = AskCancel();
        repaint();
    }
    if (!CancelFlag) {
        ProgressBar->setValue(static_cast<int>(std::trunc(Percent)));
    }
}

void TfrmWizExtract::SevenZipError(TBaseThread*, const std::string& FileName, std::uint8_t Kind,
                                   bool& IgnoreAll, bool& Abort) {
    // Failed is set before the prompt, whatever the user answers.
    Failed = true;
    AskSevenZipError(this, FileName, Kind, IgnoreAll, Abort);
}

// --- The RAR component's events -----------------------------------------------------------

void TfrmWizExtract::RarProgress(const std::string& FileName, std::int64_t ArchiveTotal,
                                 std::int64_t ArchiveDone) {
    // A stop signal aborts without asking. A pending Cancel aborts only if the user confirms, and
    // a No clears the flag so the update below runs.
    if (StopSignalReceived() != 0 || (CancelFlag && AskCancel())) {
        FRar->Abort();
    }
    if (!CancelFlag) {
        // For example, Total 400 and Done 100 give 100/400*100 = 25. Total 0 gives 0 instead of a
        // division by zero, and min keeps the value at 100 if Done passes Total.
        const double percent =
            ArchiveTotal > 0 ? 100.0 / static_cast<double>(ArchiveTotal) * static_cast<double>(ArchiveDone)
                             : 0.0;
        ProgressBar->setValue(static_cast<int>(std::lround(std::min(percent, 100.0))));
        lblFileName->setText(ToQt(std::string(SWizExtractingFile) + PathToShown(PathNamePart(FileName))));
    }
    QCoreApplication::processEvents();
}

void TfrmWizExtract::RarPasswordRequired(const std::string& FileName, std::string& NewPassword,
                                         bool& Cancel) {
    // Declining the prompt cancels this file and sets CancelFlag. FPasswordAsked is set either
    // way.
    Cancel = !AskArchivePassword(this, FileName, NewPassword);
    if (Cancel) {
        CancelFlag = true;
    }
    FPasswordAsked = true;
}

void TfrmWizExtract::RarReplace(const TRARReplaceData& Existing, const TRARReplaceData& New,
                                TRARReplaceAction& Action) {
    // The question knows no dates: the mode is only ever ask, all or none here.
    Action = DecideOverwrite(this, FOverwriteMode, Existing.FileName, PathNamePart(New.FileName), 0, 0)
                 ? rrOverwrite
                 : rrSkip;
}

// --- The outside archive library's calls --------------------------------------------------

void TfrmWizExtract::ArchiveOverwrite(const std::string& Path, double, bool& Skip) {
    // The library's date is ignored (0, 0 are passed), and Skip is the inverse of the overwrite
    // decision.
    Skip = !DecideOverwrite(this, FOverwriteMode, Path, PathNamePart(Path), 0, 0);
}

// A stop signal comes first and aborts without asking. Events are not pumped here, so CancelFlag
// only changes where events run elsewhere.
void TfrmWizExtract::ArchiveProgress(std::uint8_t, std::uint8_t Percent, bool& Abort) {
    if (StopSignalReceived() != 0) {
        Abort = true;
    } else if (CancelFlag) {
        Abort = AskCancel();
    } else {
        // The library's percent goes straight to the bar, whose range is 0 to 100.
        ProgressBar->setValue(Percent);
    }
}

void TfrmWizExtract::ArchiveExtractBegin(const std::string& FileName) {
    lblFileName->setText(PathToQt(FileName));
    lblFileName->setVisible(true);
}

void TfrmWizExtract::ArchiveGetPassword(const std::string& FilePath, bool& Continue) {
    // The password lands in FPassword, which CbGetPassword hands back to the library by pointer.
    Continue = AskArchivePassword(this, FilePath, FPassword);
    if (!Continue) {
        CancelFlag = true;
    }
    FPasswordAsked = true;
}

void TfrmWizExtract::ArchiveNextVolume(const std::string&, std::uint8_t Flag, int& Answer) {
    // Answer is 1 only when Flag is 0, and 0 otherwise; the volume name is not used.
    Answer = Flag == 0 ? 1 : 0;
}

void TfrmWizExtract::ArchiveError(const std::string& Text1, const std::string& Text2,
                                  const std::string& Text3, int Id) {
    Failed = true;
    // ShowArchiveError gets FPasswordAsked and CancelFlag, so it knows whether a password was
    // asked for and whether the user cancelled.
    ShowArchiveError(Text1, Text2, Id, FPasswordAsked, CancelFlag, Text3);
}

} // namespace vesk
