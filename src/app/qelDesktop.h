// The one door through which the shell reaches the user's desktop: message boxes, the
// error sound, starting programs, opening files and addresses with their default
// program, and the open-with choice. Tests put a scripted implementation in place with
// SetDesktopServices and read what was asked; the program uses the default one (Qt
// message boxes when built with the GUI, plain text on standard error without it).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class QPrinter;
class QWidget;

namespace vesk {

// A window as an owner of message boxes and dialogs; null for none.
using TWindowHandle = QWidget*;

// A started process; 0 when nothing was started.
using TProcessHandle = pid_t;

// How a watched program ended: its exit status, or -1 when a signal ended it.
using TProgramEnded = std::function<void(int ExitStatus)>;

enum class TMsgIcon { None, Information, Warning, Error, Question };
enum class TMsgButtons { OK, OKCancel, YesNo, YesNoCancel, AbortRetryIgnore };

// Results of a message box, numbered as the platform's modal results.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7
};

// A file dialog of the desktop. Filter is "name|masks|name|masks..." with masks
// separated by ";" ("Zip files|*.zip;*.zipx"); FilterIndex counts from 1.
struct TFileDialogRequest {
    TWindowHandle Owner = nullptr;
    std::string Title;
    std::string Filter;
    int FilterIndex = 1;
    std::string DefaultExt; // without the dot; added to a typed name without extension
    std::string InitialDir;
    std::string FileName; // proposed name
    // A save dialog asks itself before an existing file is chosen; off where the caller
    // asks its own question.
    bool ConfirmOverwrite = true;
};

// The print dialog of the desktop.
struct TPrintDialogRequest {
    TWindowHandle Owner = nullptr;
    std::string PdfFileName; // proposed PDF file, chosen at first when there is no printer
};

// The folder browser of the desktop: a caption, a line of text above the folders and
// the folder it opens at.
struct TFolderDialogRequest {
    TWindowHandle Owner = nullptr;
    std::string Caption;
    std::string Text;
    std::string InitialDir;
};

struct TMessageRequest {
    TWindowHandle Owner = nullptr;
    std::string Text;
    std::string Caption;
    TMsgIcon Icon = TMsgIcon::None;
    TMsgButtons Buttons = TMsgButtons::OK;
};

class TDesktopServices {
public:
    virtual ~TDesktopServices() = default;

    // The system's error sound.
    virtual void ErrorBeep();
    // Shows a modal message box and returns the button chosen. Without a display the
    // text goes to standard error and the answer is OK, or No where there is a No.
    virtual TModalResult MessageBox(const TMessageRequest& Request);
    // Starts Program (an absolute path) with Arguments as its argument list, without a
    // shell and without waiting; the process is reaped in the background when it ends.
    virtual TProcessHandle StartProgram(const std::string& Program,
                                        const std::vector<std::string>& Arguments);
    // Starts Program as StartProgram does and, once it has ended, runs OnEnded with how
    // it ended, on the thread of the program's event loop (at once where there is
    // none). 0 when nothing was started, and OnEnded is never run then.
    virtual TProcessHandle WatchProgram(const std::string& Program, const std::vector<std::string>& Arguments,
                                        TProgramEnded OnEnded);
    // Opens a file, folder or web address with the desktop's default program
    // ("/usr/bin/xdg-open"); the opener's process, 0 when it could not be started.
    // With OnEnded the opener is watched: a desktop helper that finds no program for
    // the target ends with a status other than 0.
    virtual TProcessHandle OpenDocument(const std::string& Target, TProgramEnded OnEnded = {});
    // Lets the user pick a program to open FileName with and starts it; true when a
    // program was started. Without a display nothing can be picked.
    virtual bool ShowOpenWith(const std::string& FileName);
    // Ask for an existing file to read, or for the name of a file to write (which may
    // exist); false when the user cancelled. Without a display nothing can be asked.
    virtual bool OpenFileDialog(const TFileDialogRequest& Request, std::string& FileName);
    virtual bool SaveFileDialog(const TFileDialogRequest& Request, std::string& FileName);
    // Lets the user choose one of the system's printers, or a PDF file, and their
    // settings, which go into Printer (a PDF file's name as the windows show paths, read
    // back with PathFromQt); false when the user cancelled. Without a display nothing
    // can be asked.
    virtual bool PrintDialog(const TPrintDialogRequest& Request, QPrinter& Printer);
    // Asks for an existing folder; false when the user cancelled. Without a display
    // nothing can be asked.
    virtual bool BrowseForFolder(const TFolderDialogRequest& Request, std::string& Folder);
    // Opens the desktop's mail composer with no recipient, Subject and the one file
    // Attachment (a full path), through the desktop's mail helper; false when the
    // helper could not be started. The composer is the user's: nothing waits for it,
    // but with OnEnded the helper is watched (it ends with a status other than 0 when
    // it found no mail program).
    virtual bool SendMail(const std::string& Subject, const std::string& Attachment,
                          TProgramEnded OnEnded = {});
};

// The desktop's helper programs by absolute path: "xdg-open" and "xdg-email" where the
// search path finds them first (a user's own install in /usr/local/bin comes before the
// system's), or the paths that the environment variables VESK_XDG_OPEN and
// VESK_XDG_EMAIL give, looked up once when the program first needs them. Tests may
// point them at scripts of their own. They are started by that path, never through a
// shell.
std::string& XdgOpenProgram();
std::string& XdgEmailProgram();
// The first executable regular file Name in the absolute folders of SearchPath (a
// value of PATH); empty and relative entries are passed over. "/usr/bin/" + Name when
// there is none.
std::string DesktopHelperInPath(const std::string& Name, const std::string& SearchPath);

// The filters of a file dialog as a desktop's dialog shows them, one per name:
// "name (masks)" with the masks blank-separated ("Zip files (*.zip *.zipx)"). A name
// that already ends with its masks in parentheses ("Zipx files (*.zipx)") is shown as
// it is, without repeating them.
std::vector<std::string> DesktopFileFilters(const std::string& Filter);

// Runs Job on the thread of the program's event loop once control is back there;
// where there is no event loop, at once on the calling thread.
void RunOnEventLoop(std::function<void()> Job);

// The services in use; the default ones until SetDesktopServices replaced them.
TDesktopServices& DesktopServices();
// Puts Services in place (null restores the default) and returns the previous ones.
std::unique_ptr<TDesktopServices> SetDesktopServices(std::unique_ptr<TDesktopServices> Services);

// The default services of this build: Qt's when the GUI is built in.
std::unique_ptr<TDesktopServices> CreateDefaultDesktopServices();

} // namespace vesk
