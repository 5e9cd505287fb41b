// The event dispatchers of the archiver: each raises its event, or, when the host has
// assigned no handler, answers itself through the built-in prompts.
#include "ZAEvents.h"

#include "ZAMessages.h"
#include "ZipArchiverEx.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"
#include "rtl/ZipKind.h"

#include <mutex>

namespace vesk {

namespace {

// Without a user interface every question gets the answer that changes nothing.
class TNonInteractivePrompter : public IZAPrompter {
public:
    // Each button set gets the answer that leaves things as they are: a Yes/No question with
    // to-all choices gets No, Ok/Cancel gets Cancel, and any other set, such as AbortIgnore or
    // AbortRetryIgnore, gets Abort. So overwrites are declined, volume requests are cancelled and
    // failures stop the run.
    TZAPromptAnswer Ask(const std::string&, TZAPromptButtons Buttons) override {
        switch (Buttons) {
        case TZAPromptButtons::YesNoNoToAllYesToAll:
            return TZAPromptAnswer::No;
        case TZAPromptButtons::OkCancel:
            return TZAPromptAnswer::Cancel;
        default:
            return TZAPromptAnswer::Abort;
        }
    }
    // A false return means no password was given, so DoPassword sets SkipFile and the entry is
    // skipped.
    bool InputPassword(const std::string&, const std::string&, std::string&) override { return false; }
};

// Guards the fetch and the replacement of the prompter held in the slot.
std::mutex PrompterLock;
// The function-local static is made on first use and starts with the non-interactive prompter.
// SetZAPrompter never leaves it empty.
std::shared_ptr<IZAPrompter>& PrompterSlot() {
    static std::shared_ptr<IZAPrompter> slot = std::make_shared<TNonInteractivePrompter>();
    return slot;
}

} // namespace

IZAPrompter& ZAPrompter() {
    std::lock_guard<std::mutex> g(PrompterLock);
    return *PrompterSlot();
}

// A null Prompter puts the non-interactive prompter back in place, so ZAPrompter always has an
// object to return.
void SetZAPrompter(std::shared_ptr<IZAPrompter> Prompter) {
    std::lock_guard<std::mutex> g(PrompterLock);
    PrompterSlot() = Prompter ? std::move(Prompter) : std::make_shared<TNonInteractivePrompter>();
}

// Names reach handlers with the host's separator, which is "/" here as it is inside
// the archive: no conversion is needed in either direction.

void TZABaseArchiverEx::DoOverallProgress(TZAProcessOperation Operation, TZAProgressPhase ProgressPhase,
                                          double Progress, bool& Cancel) {
    // Cancel is handed to the handler as it came in. Without a handler it is reset to false, and
    // only the stop signal below can set it.
    if (OnOverallProgress) {
        OnOverallProgress(this, Progress, Operation, ProgressPhase, Cancel);
    } else {
        Cancel = false;
    }
    // A stop signal (SIGTERM, SIGINT, SIGHUP) is a Cancel nobody is asked about.
    Cancel = Cancel || StopSignalReceived() != 0;
}

void TZABaseArchiverEx::DoFileProgress(const std::string& FileName, TZAProcessOperation Operation,
                                       double Progress, TZAProgressPhase ProgressPhase, bool& Cancel) {
    if (OnFileProgress) {
        OnFileProgress(this, FileName, Progress, Operation, ProgressPhase, Cancel);
    } else {
        Cancel = false;
    }
    // As in DoOverallProgress, a stop signal turns the answer into Cancel even when the handler
    // said to go on.
    Cancel = Cancel || StopSignalReceived() != 0;
}

void TZABaseArchiverEx::DoCopyTempFileProgress(TZAProgressPhase ProgressPhase, bool& Cancel,
                                               double Progress) {
    // Unlike the two dispatchers above, this one does not check the stop signal. Cancel stays
    // false unless the handler sets it.
    Cancel = false;
    if (OnCopyTempFileProgress) {
        OnCopyTempFileProgress(this, Progress, ProgressPhase, Cancel);
    }
}

void TZABaseArchiverEx::DoConfirmOverwrite(const std::string& SourceFileName, std::string& DestFileName,
                                           bool& Confirm) {
    if (OnConfirmOverwrite) {
        OnConfirmOverwrite(this, SourceFileName, DestFileName, Confirm);
        return;
    }
    // The prompt text gets the destination name first, then the source name.
    switch (ZAPrompter().Ask(Format(ZAPromptOverwrite, {DestFileName, SourceFileName}),
                             TZAPromptButtons::YesNoNoToAllYesToAll)) {
    case TZAPromptAnswer::Yes:
        Confirm = true;
        break;
    case TZAPromptAnswer::NoToAll:
        Confirm = false;
        // The to-all answers also set the options' overwrite mode, so the choice is kept beyond
        // this one file.
        FOptions->SetOverwriteMode(omNever);
        break;
    case TZAPromptAnswer::YesToAll:
        Confirm = true;
        FOptions->SetOverwriteMode(omAlways);
        break;
    // No, and any other answer (the non-interactive prompter gives No), leaves the file in place.
    default:
        Confirm = false;
        break;
    }
}

void TZABaseArchiverEx::DoConfirmProcessFile(const std::string& FileName, TZAProcessOperation Operation,
                                             bool& Confirm) {
    // Without a handler every file is processed.
    Confirm = true;
    if (OnConfirmProcessFile) {
        OnConfirmProcessFile(this, FileName, Operation, Confirm);
    }
}

void TZABaseArchiverEx::DoPassword(const std::string& FileName, std::string& NewPassword, bool& SkipFile) {
    if (OnPassword) {
        OnPassword(this, FileName, NewPassword, SkipFile);
        return;
    }
    // The prompter starts from the current password and writes into a local copy. That copy is
    // wiped before return, whatever the answer was.
    std::string typed;
    typed.reserve(256);
    typed.assign(NewPassword);
    // The caption is followed by the file name in double quotes. A false return, which is the
    // non-interactive default, skips the file.
    if (ZAPrompter().InputPassword(ZAPromptPasswordCaption + ("\"" + FileName + "\""), ZAPromptPassword,
                                   typed)) {
        NewPassword.assign(typed);
        SkipFile = false;
    } else {
        SkipFile = true;
    }
    WipeString(typed);
}

bool TZABaseArchiverEx::AskPassword(const std::string& FileName) {
    // The handler answers in a private copy; room for any password typed keeps its
    // answer in the copy's own buffer, which is wiped once the answer is taken.
    std::string answer;
    answer.reserve(256);
    answer.assign(Password());
    try {
        // FPasswordSkipped is a member, so the skip answer survives the call and is also what this
        // method returns.
        DoPassword(FileName, answer, FPasswordSkipped);
    } catch (...) {
        // An exception from a handler or prompter still wipes the copy before it is passed on.
        WipeString(answer);
        throw;
    }
    // The answer is stored even when the file was skipped. If nothing changed it, the old password
    // is simply stored again.
    SetPassword(answer);
    WipeString(answer);
    return FPasswordSkipped;
}

void TZABaseArchiverEx::DoProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation,
                                             int NativeError, int ErrorCode, const std::string& ErrorMessage,
                                             TZAAction& Action) {
    // Ignore is both the handler's starting value and the result when a handler leaves it alone.
    Action = fxaIgnore;
    if (OnProcessFileFailure) {
        OnProcessFileFailure(this, FileName, Operation, NativeError, ErrorCode, ErrorMessage, Action);
        return;
    }
    if (NativeError == 45) {
        // A volume request the user cancelled: stop without asking again.
        Action = fxaAbort;
    } else {
        // Code 61 is shown as it is with only Abort and Ignore. Every other code is wrapped in the
        // failure text and may also be retried.
        const TZAPromptAnswer a = NativeError == 61
                                      ? ZAPrompter().Ask(ErrorMessage, TZAPromptButtons::AbortIgnore)
                                      : ZAPrompter().Ask(Format(ZAPromptFailure, {ErrorMessage}),
                                                         TZAPromptButtons::AbortRetryIgnore);
        // Only Retry and Ignore map to themselves. Any other answer, such as Cancel from some
        // other prompter, stops the run.
        Action = a == TZAPromptAnswer::Retry ? fxaRetry : a == TZAPromptAnswer::Ignore ? fxaIgnore : fxaAbort;
    }
    // This is reached only when no handler is assigned. Only the first stopping failure is
    // recorded; later ones leave FUnansweredFailure as it is.
    if (Action == fxaAbort && !FUnansweredFailure) {
        // No handler heard of it: the caller learns of the failure that stopped the run
        // from the run's end, once the archive is as it was.
        std::string text = ErrorMessage;
        // rfind cuts at the suffix's last occurrence, so everything from there to the end is
        // dropped.
        const std::size_t suffix = text.rfind(ZAEngineCodeSuffix);
        if (suffix != std::string::npos) {
            text.resize(suffix);
        }
        // Which file it was, unless the text says so already.
        if (!FileName.empty() && text.find(FileName) == std::string::npos) {
            // For example, file "a/b.txt" with text "CRC error" becomes "a/b.txt: CRC error". A
            // text that already holds the name stays as it is.
            text = FileName + ": " + text;
        }
        FUnansweredFailure = {NativeError, text};
    }
}

void TZABaseArchiverEx::DoRequestBlankVolume(std::int32_t VolumeNumber, std::string& VolumeFileName,
                                             bool& Cancel) {
    // A negative number counts as the first volume. Handlers and prompts see numbers that start at
    // 1, so index 0 is shown as volume 1.
    if (VolumeNumber < 0) {
        VolumeNumber = 0;
    }
    this->VolumeFileName(VolumeFileName, VolumeNumber, false);
    Cancel = false;
    if (OnRequestBlankVolume) {
        OnRequestBlankVolume(this, VolumeNumber + 1, VolumeFileName, Cancel);
    } else if (FSpanningMode == smSpanning) {
        Cancel = ZAPrompter().Ask(Format(ZAPromptBlankDisk, {std::int64_t{VolumeNumber + 1}}),
                                  TZAPromptButtons::OkCancel) != TZAPromptAnswer::Ok;
    }
}

void TZABaseArchiverEx::DoRequestFirstVolume(std::string& VolumeFileName, bool& Cancel) {
    // The caller's name is kept so the name can be worked out again after a prompt.
    const std::string kept = VolumeFileName;
    // The last argument is true only when no handler is assigned.
    this->VolumeFileName(VolumeFileName, 0, !OnRequestFirstVolume);
    if (FSpanningMode == smSplitting && FFileMode != fmArchiveCreate && !FileExists(VolumeFileName)) {
        // A split self-extractor opened by its last volume (name.ZIP, which nothing marks
        // as one): its first volume is name.exe.
        const std::string exe = FileIgnoringCase(ChangeFileExt(kept, ".exe"));
        // exe != kept stops the opened file from being taken as its own first volume.
        // SplitFirstVolumeMayBe must also accept the pair.
        if (exe != kept && FileExists(exe) && SplitFirstVolumeMayBe(exe, kept)) {
            VolumeFileName = exe;
        }
    }
    Cancel = false;
    if (OnRequestFirstVolume) {
        OnRequestFirstVolume(this, VolumeFileName, Cancel);
        return;
    }
    if (FSpanningMode == smSpanning) {
        Cancel = ZAPrompter().Ask(ZAPromptFirstDisk, TZAPromptButtons::OkCancel) != TZAPromptAnswer::Ok;
        // After the prompt the name is worked out again from the caller's name, this time with
        // true.
        VolumeFileName = kept;
        this->VolumeFileName(VolumeFileName, 0, true);
    } else {
        // When a new archive is being created, a missing first volume is not a reason to cancel.
        Cancel = !FileExists(VolumeFileName) && FFileMode != fmArchiveCreate;
    }
}

void TZABaseArchiverEx::DoRequestLastVolume(std::string& VolumeFileName, bool& Cancel) {
    // The number -1 asks VolumeFileName for the last volume's name.
    this->VolumeFileName(VolumeFileName, -1, true);
    Cancel = false;
    if (OnRequestLastVolume) {
        OnRequestLastVolume(this, VolumeFileName, Cancel);
        return;
    }
    if (FSpanningMode == smSpanning) {
        bool first = true;
        // The loop asks again with the not-found text until the file exists or the answer is not
        // Ok. The non-interactive prompter answers Cancel, so the loop ends on the first pass.
        for (;;) {
            const std::string text =
                first ? std::string(ZAPromptLastDisk) : Format(ZAPromptLastDiskNotFound, {VolumeFileName});
            first = false;
            Cancel = ZAPrompter().Ask(text, TZAPromptButtons::OkCancel) != TZAPromptAnswer::Ok;
            if (Cancel || FileExists(VolumeFileName)) {
                break;
            }
        }
    } else {
        Cancel = !FileExists(VolumeFileName);
    }
}

void TZABaseArchiverEx::DoRequestMiddleVolume(std::int32_t VolumeNumber, std::string& VolumeFileName,
                                              bool& Cancel) {
    const std::string kept = VolumeFileName;
    this->VolumeFileName(VolumeFileName, VolumeNumber, false);
    Cancel = false;
    // A handler gets the name worked out with false and keeps whatever it sets. Only the prompt
    // path puts the caller's name back and works it out again with true.
    if (OnRequestMiddleVolume) {
        OnRequestMiddleVolume(this, VolumeNumber + 1, VolumeFileName, Cancel);
        return;
    }
    if (FSpanningMode == smSpanning) {
        Cancel = ZAPrompter().Ask(Format(ZAPromptMiddleDisk, {std::int64_t{VolumeNumber + 1}}),
                                  TZAPromptButtons::OkCancel) != TZAPromptAnswer::Ok;
    } else {
        Cancel = !FileExists(VolumeFileName);
    }
    VolumeFileName = kept;
    this->VolumeFileName(VolumeFileName, VolumeNumber, true);
}

void TZABaseArchiverEx::DoDiskFull(std::int32_t VolumeNumber, const std::string& VolumeFileName,
                                   bool& Cancel) {
    Cancel = false;
    if (OnDiskFull) {
        OnDiskFull(this, VolumeNumber + 1, VolumeFileName, Cancel);
    } else if (FSpanningMode == smSpanning) {
        TZAVolumeNumberInfo v;
        v.SetNumber(VolumeNumber);
        // The size asked for is that of this volume. The prompt shows it next to the free space at
        // the volume's path.
        const std::int64_t need = FSpanningOptions->VolumeSizeFor(v);
        Cancel = ZAPrompter().Ask(Format(ZAPromptDiskFull, {need, DiskFreeSpace(VolumeFileName)}),
                                  TZAPromptButtons::OkCancel) != TZAPromptAnswer::Ok;
    } else {
        // Outside spanning mode, a full disk with no handler always cancels.
        Cancel = true;
    }
}

void TZABaseArchiverEx::DoInternalEvent(std::int32_t A, std::int32_t B, std::int32_t C, std::int32_t D) {
    if (OnInternalEvent) {
        OnInternalEvent(this, A, B, C, D);
    }
}

void TZABaseArchiverEx::DoStoreFile(std::string& FileName, std::uint32_t& FileAttr, std::string& Comment,
                                    const std::string& OriginalFileName) {
    // Without a handler, the name, attributes and comment pass through unchanged. DoExtractFile
    // below does the same.
    if (OnStoreFile) {
        OnStoreFile(this, FileName, FileAttr, Comment, OriginalFileName);
    }
}

void TZABaseArchiverEx::DoExtractFile(std::string& FileName, std::uint32_t& FileAttr,
                                      const std::string& Comment) {
    if (OnExtractFile) {
        OnExtractFile(this, FileName, FileAttr, Comment);
    }
}

} // namespace vesk
