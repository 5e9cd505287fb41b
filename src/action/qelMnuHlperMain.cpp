/*
 * Runs one context-menu command from start to finish: RunActionProgram sets up the crypto unit,
 * the globals and certificates, keeps the command line in the Action* globals, and checks the
 * codec component. It then creates the hidden TFrmMain and the data store, installs the
 * message-box prompter and lock waiter, and hands the option to DispatchAction, which picks one
 * driver. Clean-up is done by local guard objects whose destructors run on every return, in
 * reverse order of creation. The list file is deleted and the options are saved before any
 * uncaught error is shown, and ActionProgramEnd turns the resulting code into the process's end.
 */
#include "qelMnuHlperMain.h"

#include "ListFile.h"
#include "StreamSco.h"
#include "qelActionAdd.h"
#include "qelActionEncrypt.h"
#include "qelActionExtract.h"
#include "qelActionStrings.h"
#include "qelActionTest.h"
#include "qelCryptoAPI.h"
#include "qelEnginePrompter.h"
#include "qelLockWait.h"
#include "qelGlobal.h"
#include "qelMainDM.h"
#include "qelPreferences.h"
#include "qelStartup.h"
#include "qelUtil.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"

#include <QPushButton>

#include <cstdint>
#include <dlfcn.h>
#include <exception>
#include <memory>
#include <sys/stat.h>

namespace vesk {

using namespace action;

std::string ActionOption;
std::string ActionListFile;
std::string ActionExtra;
bool ActionChangeMade = false;
bool ActionFailed = false;
TFrmMain* FrmMain = nullptr;

TFrmMain::TFrmMain() {
    // The add driver reads these dialogs through FrmMain; both start in the current directory ".".
    OpenDialog.DefaultExt = std::string(SActZipDefaultExt);
    OpenDialog.Filter = std::string(SActOpenArchiveFilter);
    OpenDialog.InitialDir = std::string(1, '.');
    OpenDialog.Title = std::string(SActOpenArchiveTitle);
    SaveDialog.DefaultExt = std::string(SActZipDefaultExt);
    SaveDialog.Filter = std::string(SActSaveArchiveFilter);
    SaveDialog.InitialDir = std::string(1, '.');
    SaveDialog.Title = std::string(SActSaveArchiveTitle);
}

void ShowMessageBox(const std::string& Text, bool IsError) {
    // true maps to the error icon and false to the information icon; the caption then follows from
    // the icon in the overload below.
    ShowMessageBox(Text, IsError ? TMsgIcon::Error : TMsgIcon::Information);
}

void ShowMessageBox(const std::string& Text, TMsgIcon Icon) {
    TMessageRequest r;
    r.Text = Text;
    // Any icon other than Error, a warning for example, gets the "Message" caption.
    r.Caption = std::string(Icon == TMsgIcon::Error ? SActErrorCaption : SActMessageCaption);
    r.Icon = Icon;
    r.Buttons = TMsgButtons::OK;
    DesktopServices().MessageBox(r);
}

void LoadActionSettings() {
    // Anything under the settings file's name means the import has happened.
    struct stat st {};
    // With no data module there is no registry to fall back on, so the file store is used even
    // when no file exists yet.
    if (::lstat(TdmMain::IniFileName().c_str(), &st) == 0 || dmMain == nullptr) {
        LoadOptions(ProgramOptions);
        return;
    }
    // The store is switched back to the file right after loading, so SaveActionSettings writes to
    // the file and never to the registry.
    dmMain->UseRegistry();
    LoadOptions(ProgramOptions);
    dmMain->UseIni();
}

void SaveActionSettings() {
    SaveOptions(ProgramOptions);
}

bool CallDllRegistration(const std::string& Path, bool Register) {
    void* library = ::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        throw Exception(Format(SFailedToLoad, {Path}));
    }
    // Closes the library on every way out, including the three throws below, and only after the
    // entry has been called.
    struct TRelease {
        void* Library;
        ~TRelease() { ::dlclose(Library); }
    } release{library};
    const std::string entry(Register ? SRegisterEntry : SUnregisterEntry);
    using TEntry = std::int32_t (*)();
    auto* call = reinterpret_cast<TEntry>(::dlsym(library, entry.c_str()));
    if (call == nullptr) {
        throw Exception(Format(SProcNotFound, {entry, Path}));
    }
    // The entry's int32 result is taken as success only when it is 0; any other value raises, so
    // the function never returns false.
    if (call() != 0) {
        throw Exception(Format(SCallFailed, {entry, Path}));
    }
    return true;
}

void ShowOptionsDialog() {
    // Read before the dialog runs, so that after OK the value can be compared and the extension
    // registered or unregistered only when the switch was flipped.
    const bool before = ProgramOptions.UseShellExts;
    TfrmPreferences dialog;
    dialog.HideApplicationWindow = true;
    dialog.btnHelp->setEnabled(false);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    SaveOptions(ProgramOptions);
    if (ProgramOptions.UseShellExts != before) {
        CallDllRegistration(ProgramFolder + ShellExtensionFileName, ProgramOptions.UseShellExts);
    }
}

std::vector<std::string> ReadActionList(const std::string& ListFile) {
    std::vector<std::string> paths;
    ReadFileList(ListFile, paths);
    return paths;
}

void DispatchAction(const std::string& Option, const std::string& ListFile, const std::string& Extra) {
    // Cleared first so the result tells only about this dispatch.
    ActionFailed = false;
    if (Option == OptShowOptions) {
        ShowOptionsDialog();
    } else if (Option == OptExtract) {
        ExtractArchivesFromList(ListFile, "");
    } else if (Option == OptExtractHere) {
        // The third argument is true exactly when a folder was passed as Extra.
        ExtractArchivesFromList(ListFile, Extra, !Extra.empty());
    } else if (Option == OptExtractTo) {
        ExtractArchivesFromList(ListFile, Extra);
    } else if (Option == OptTestArchive) {
        TestArchiveFromList(ListFile);
    } else if (Option == OptEncryptArchive) {
        EncryptArchiveFromList(ListFile);
    } else if (Option == OptAddToExisting) {
        AddFilesFromList(ListFile, false, false);
    } else if (Option == OptAddToNew) {
        AddFilesFromList(ListFile, true, false);
    } else if (Option == OptZipAndEmail) {
        ZipAndEmailFromList(ListFile);
    } else {
        // An unknown option is not treated as a failure: its three arguments are shown one per
        // line, separated by CRLF, in an information box.
        std::string text = Option;
        text += "\r\n";
        text += ListFile;
        text += "\r\n";
        text += Extra;
        ShowMessageBox(text, false);
    }
}

namespace {

// The list file goes when the run ends, but only a list file of ours: the path comes
// from the command line, and no other file a caller names is ever deleted.
void DeleteListFile(const std::string& ListFile) {
    if (!ListFile.empty() && IsOwnListFile(ListFile)) {
        DeleteFile(ListFile);
    }
}

struct TUnitFinalization {
    // Finalizes in the reverse of the order in which RunActionProgram initializes.
    ~TUnitFinalization() {
        FinalizeGlobals();
        FinalizeCryptoAPIUnit();
    }
};

} // namespace

int ActionProgramEnd(int Code) {
    if (ActionChangeMade) {
        // The change was made before the signal came: the status and the words say so.
        SayStopSignalCameTooLate("veskaction: %s came once the change was made: it stopped nothing\n");
        return Code;
    }
    // Stopped by a signal: the sender sees it took effect.
    EndByStopSignalReceived();
    return Code;
}

int RunActionProgram(const std::vector<std::string>& Args) {
    InitializeCryptoAPIUnit();
    InitializeGlobals();
    // Declared right after the initialization, so every later return, including the codec-check
    // failure, finalizes both units.
    TUnitFinalization finalization;
    LoadStartupCertificates();

    ActionChangeMade = false;
    ActionFailed = false;
    ActionOption = Args.size() > 0 ? Args[0] : std::string();
    ActionListFile = Args.size() > 1 ? Args[1] : std::string();
    ActionExtra = Args.size() > 2 ? Args[2] : std::string();
    struct TClearArgs {
        ~TClearArgs() {
            ActionOption.clear();
            ActionListFile.clear();
            ActionExtra.clear();
        }
    } clearArgs;

    // On this early exit the settings are neither loaded nor saved, but the list file is still
    // removed.
    if (!CheckCodecComponent()) {
        DeleteListFile(ActionListFile);
        return 1;
    }
    TFrmMain mainForm;
    FrmMain = &mainForm;
    struct TMainFormRelease {
        // This guard is destroyed before mainForm, so FrmMain is null before the form it points to
        // goes away.
        ~TMainFormRelease() { FrmMain = nullptr; }
    } mainFormRelease;
    auto store = std::make_unique<TdmMain>();
    // With no arguments the run does nothing and leaves no list file to delete.
    if (Args.empty()) {
        return 0;
    }
    // The engine asks its own questions (overwriting a file) in message boxes.
    SetZAPrompter(std::make_shared<TQtEnginePrompter>());
    struct TPrompterRelease {
        ~TPrompterRelease() { SetZAPrompter(nullptr); }
    } prompterRelease;
    // A wait for another program's change of an archive shows a box with Cancel.
    const TQtLockWaiterScope lockWaiter;

    std::string failure;
    try {
        LoadActionSettings();
        DispatchAction(ActionOption, ActionListFile, ActionExtra);
    } catch (const std::exception& e) {
        failure = e.what();
        // An exception with an empty message still gets a non-empty text, so the error box below
        // is shown and the status is 1.
        if (failure.empty()) {
            failure = "Error";
        }
    } catch (...) {
        failure = "Error";
    }
    // Runs after both success and failure, before the error box, so a box left open never holds up
    // the deletion or the save.
    DeleteListFile(ActionListFile);
    SaveActionSettings();
    if (!failure.empty()) {
        // What no driver handled is told once everything is cleaned up.
        ShowMessageBox(failure, true);
        return 1;
    }
    return ActionFailed ? 1 : 0;
}

} // namespace vesk
