// veskaction: the program the context menu starts for one command. It reads its command
// line, loads the options, runs exactly one driver (extract, test, encrypt, add, zip and
// mail, or the options dialog) on the paths of the list file the extension wrote,
// deletes that list file, saves the options and ends. No window of its own and no
// message loop: the drivers' dialogs run their own modal loops and their progress
// windows let pending events run in every progress event.
#pragma once

#include "qelDesktop.h"

#include <string>
#include <vector>

namespace vesk {

// The command line: option, list-file path, extra value (the target folder of Extract
// here and Extract to); missing arguments are empty.
extern std::string ActionOption;
extern std::string ActionListFile;
extern std::string ActionExtra;

// Set once the run's command has changed what it was asked to change (an add or
// encryption committed, not stopped): a stop signal from then on stopped nothing, and
// the program ends with its own status, saying so.
extern bool ActionChangeMade;

// Set by the drivers when the run did not do all its command asked: an item failed (its
// data damaged, its password wrong or not given, the archive's headers or a volume of it
// missing or damaged, its file not written), a path was no archive or could not be read,
// something the user was told of as an error failed, or the user cancelled. A file the
// user chose to keep (an overwrite question answered No, or the overwrite mode) is no
// failure. The program then ends with status 1. DispatchAction clears it.
extern bool ActionFailed;

// The hidden main form: never shown, it only keeps the file dialogs the add driver asks
// its two questions with.
class TFrmMain {
public:
    TFrmMain();
    TFileDialogRequest OpenDialog;
    TFileDialogRequest SaveDialog; // kept as the form has it; nothing uses it
};
// The hidden main form while the program runs; null otherwise.
extern TFrmMain* FrmMain;

// A message box without owner and with an OK button: "Error" with the error icon, or
// "Message" with the information icon.
void ShowMessageBox(const std::string& Text, bool IsError);
// The same with Icon; the caption is "Error" for the error icon, else "Message".
void ShowMessageBox(const std::string& Text, TMsgIcon Icon);

// The options from the settings file, or, when there is none yet, once from the
// product's registry key (the store goes back to the file afterwards).
void LoadActionSettings();
// The options to the settings file (a new file written and renamed over the old).
void SaveActionSettings();

// The Preferences dialog started from the menu; OK saves the options and, when the
// shell-integration switch changed, registers or unregisters the extension.
void ShowOptionsDialog();
// Loads the extension at Path and calls its registration entry; true on success. A
// failure raises Exception with the load, look-up or call error text.
bool CallDllRegistration(const std::string& Path, bool Register);

// The paths of the list file (ReadFileList).
std::vector<std::string> ReadActionList(const std::string& ListFile);

// The program block after the application object exists: Args are argv[1] on. The
// exit code: 0, or 1 when the start-up check failed, an error ended the run or the
// command did not do all it was asked (ActionFailed).
int RunActionProgram(const std::vector<std::string>& Args);

// The end of the program once everything is cleaned up, Code its status: a stop signal
// that stopped the run ends the program by that signal; one that came once the change
// was made (ActionChangeMade) stopped nothing and is said on stderr, and Code is
// returned, as it is when no signal came.
int ActionProgramEnd(int Code);

// The program's dispatch on an option, with the settings already loaded (for tests of
// one driver; RunActionProgram adds the start-up and the clean-up); ActionFailed says
// afterwards whether the command did all it was asked.
void DispatchAction(const std::string& Option, const std::string& ListFile, const std::string& Extra);

} // namespace vesk
