#include "qelZipPrompts.h"

#include "qelDesktop.h"
#include "qelPassword.h"
#include "qelViewStrings.h"

namespace vesk {

void AskZipPassword(QWidget* Owner, TZipArchiverVesk& Engine, const std::string& FileName,
                    std::string& NewPassword, bool& SkipFile) {
    TfrmPassword prompt(Owner);
    prompt.SetFileName(FileName);
    if (prompt.exec() == mrOk) {
        SkipFile = false;
        NewPassword = prompt.GetPassword();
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
