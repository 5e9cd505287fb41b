#include "qelZipPrompts.h"

#include "qelDesktop.h"
#include "qelPassword.h"
#include "qelViewStrings.h"

namespace vesk {

namespace {

// The entry whose password was given last, and the engine it was given to: asked for
// the same entry again, still holding a password, the engine tried that password and it
// did not fit. A password given for another entry that the engine tries first is no
// answer of the user's to this prompt, and so is not called wrong.
struct TLastAnswer {
    const TZipArchiverVesk* Engine = nullptr;
    std::string FileName;
};

TLastAnswer& LastAnswer() {
    static TLastAnswer last;
    return last;
}

} // namespace

void AskZipPassword(QWidget* Owner, TZipArchiverVesk& Engine, const std::string& FileName,
                    std::string& NewPassword, bool& SkipFile) {
    TLastAnswer& last = LastAnswer();
    const bool askedAgain = !NewPassword.empty() && last.Engine == &Engine && last.FileName == FileName;
    last = {};
    TfrmPassword prompt(Owner);
    prompt.SetFileName(FileName);
    if (askedAgain) {
        prompt.SetPasswordWasWrong();
    }
    if (prompt.exec() == mrOk) {
        SkipFile = false;
        NewPassword = prompt.GetPassword();
        last = {&Engine, FileName};
        return;
    }
    SkipFile = true;
    NewPassword.clear();
    if (prompt.Cancelled) {
        Engine.CancelOnSkip = true;
    }
}

void SetZipDesignSettings(TZipArchiverVesk& Engine) {
    Engine.SetExtractCorruptedFiles(false);
    Engine.SetCompressionLevel(clNormal);
    Engine.SetCompressionMode(6);
    Engine.SetSpanningMode(smNone);
    Engine.Options().SetOEMFileNames(true);
    Engine.Options().SetUTF8(false);
    Engine.SetInMemory(false);
    Engine.SetZip64Mode(zmAuto);
    Engine.SetCompressionMethod(zcmDeflate);
    Engine.SetEncryptionMethod(emPKTraditional);
}

std::string_view FileFailureSuffix(TZAProcessOperation Operation) {
    switch (Operation) {
    case poAdd:
        return SFailureNotAdded;
    case poUpdate:
        return SFailureNotUpdated;
    case poExtract:
        return SFailureNotExtracted;
    case poEncrypt:
        return SFailureNotEncrypted;
    default:
        return {};
    }
}

std::string_view FileFailureSuffix(const TZipArchiverVesk& Engine, TZAProcessOperation Operation) {
    return Operation == poExtract && Engine.ReportingPathLedOut() ? SFailureWrittenInside
                                                                  : FileFailureSuffix(Operation);
}

TZAAction AskFileFailure(QWidget* Owner, const std::string& FileName, std::string_view Suffix,
                         const std::string& ErrorMessage) {
    TMessageRequest r;
    r.Owner = Owner;
    r.Text = ErrorMessage;
    r.Text += "\r\n";
    r.Text += SFailureFile;
    r.Text += "\"";
    r.Text += FileName;
    r.Text += "\"";
    r.Text += Suffix;
    r.Caption = std::string(SErrorBoxCaption);
    r.Icon = TMsgIcon::Error;
    r.Buttons = TMsgButtons::AbortRetryIgnore;
    switch (DesktopServices().MessageBox(r)) {
    case mrRetry:
        return fxaRetry;
    case mrIgnore:
        return fxaIgnore;
    default:
        return fxaAbort;
    }
}

} // namespace vesk
