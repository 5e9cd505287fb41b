// The main window's commands that extract the whole archive into a temporary folder
// and hand it to another program: Virus Scan (the configured scanner over the folder)
// and Install (the setup program the archive holds). The program runs through the
// window's launcher; when it has ended the folder goes with everything in it.
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelLauncher.h"
#include "qelMain.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "rtl/SysUtils.h"

#include <QCoreApplication>

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

namespace {

// Replaces every Pattern in Text by Value, left to right; the text put in is not
// searched again.
std::string ReplaceAll(const std::string& Text, std::string_view Pattern, const std::string& Value) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t found = Text.find(Pattern, at);
        if (found == std::string::npos) {
            out.append(Text, at, std::string::npos);
            return out;
        }
        out.append(Text, at, found - at);
        out += Value;
        at = found + Pattern.size();
    }
}

// The words of a parameter text: blanks separate them, double quotes keep blanks
// inside one word and are dropped, "" inside quotes stands for one quote.
std::vector<std::string> SplitParameters(const std::string& Text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '"') {
            if (quoted && i + 1 < Text.size() && Text[i + 1] == '"') {
                word += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

void RemoveFolder(const std::string& Folder) {
    if (Folder.empty()) {
        return;
    }
    std::error_code ec;
    // Links inside are removed, never followed.
    std::filesystem::remove_all(Folder, ec);
}

// The setup program among the folder's own files: "setup.exe", else "install.exe",
// the stored letter case whatever it is; empty when neither is there.
std::string FindInstaller(const std::string& Folder) {
    for (const char* wanted : {"setup.exe", "install.exe"}) {
        const std::string exact = IncludeTrailingPathDelimiter(Folder) + wanted;
        struct stat st {};
        if (::lstat(exact.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            return exact;
        }
        DIR* dir = ::opendir(Folder.c_str());
        if (dir == nullptr) {
            continue;
        }
        std::string found;
        while (const dirent* e = ::readdir(dir)) {
            if (::strcasecmp(e->d_name, wanted) == 0) {
                const std::string path = IncludeTrailingPathDelimiter(Folder) + e->d_name;
                if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                    found = path;
                    break;
                }
            }
        }
        ::closedir(dir);
        if (!found.empty()) {
            return found;
        }
    }
    return {};
}

} // namespace

std::vector<std::string> VirusScanArguments(const std::string& Template, const std::string& Folder) {
    // Split first, then fill in: the folder stays one argument whatever it holds, and
    // nothing of the template or the folder is ever read by a shell.
    const std::string folder = ExcludeTrailingPathDelimiter(Folder);
    std::string all = folder;
    all += "/*.*";
    std::vector<std::string> arguments;
    for (const std::string& word : SplitParameters(Template)) {
        arguments.push_back(ReplaceAll(ReplaceAll(word, "%d", folder), "*.*", all));
    }
    return arguments;
}

std::string TfrmMain::MakeExtractTempFolder() {
    // A new folder of this user alone (mode 0700) under a name nobody can foresee, in
    // the temporary folder of the options, else in the process's own one: a name
    // guessed in a shared folder would let another user put links where the archive is
    // extracted or swap what the scanner or the installer is given.
    std::string base = ProgramOptions.TempDir;
    if (base.empty() || !DirectoryExists(base)) {
        base = GetProcessTempFolder();
    }
    std::string pattern = IncludeTrailingPathDelimiter(base);
    pattern += "VKS.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

namespace {

// The entries an extraction passed over, one a line.
std::string NamesOneALine(const std::vector<std::string>& Names) {
    std::string lines;
    for (const std::string& name : Names) {
        if (!lines.empty()) {
            lines += "\r";
        }
        lines += name;
    }
    return lines;
}

} // namespace

bool TfrmMain::ExtractToTempFolder(std::string& Folder, std::string_view StoppedText) {
    // What a scan or an install gets must be the archive the list shows.
    if (!ArchiveStillAsRead()) {
        return false;
    }
    Folder = MakeExtractTempFolder();
    if (Folder.empty()) {
        ShowErrorMessage(std::string(STempFolderFailed), true);
        return false;
    }
    TempFolder = Folder;
    TfrmBaseZip& view = *CurrentView;
    THourglass hourglass;
    view.ShowProgress();
    struct THide {
        TfrmBaseZip& View;
        ~THide() { View.HideProgress(); }
    } hide{view};
    try {
        view.ExtractAll(IncludeTrailingPathDelimiter(Folder), true);
    } catch (...) {
        RemoveFolder(Folder);
        throw;
    }
    // What a cancel or an Abort left is no copy of the archive to scan or install from.
    if (view.LastExtraction.Stopped) {
        RemoveFolder(Folder);
        if (TempFolder == Folder) {
            TempFolder.clear();
        }
        ShowErrorMessage(std::string(StoppedText), true);
        return false;
    }
    return true;
}

TProgramLauncher& TfrmMain::Launcher() {
    if (RzLauncher == nullptr) {
        RzLauncher = new TProgramLauncher(this); // owned by the window
    }
    return *RzLauncher;
}

void TfrmMain::mnuActionsVirusScanClick() {
    if (CurrentView == nullptr || !ConfirmStopAudio()) {
        return;
    }
    const std::string scanner = ProgramOptions.VirusScanner;
    if (scanner.empty()) {
        ShowErrorMessage(std::string(SNoVirusScanner), true);
        return;
    }
    // A bare name is looked for in the program folder and the system's program
    // folders, never on the search path.
    const std::string program = FindProgramFile(scanner);
    if (program.empty()) {
        ShowErrorMessage(std::string(SVirusScannerNotFound), true);
        return;
    }
    // One program at a time: a second scan would only leave its folder behind.
    if (Launcher().Running()) {
        return;
    }
    std::string folder;
    if (!ExtractToTempFolder(folder, SVirusScanNotRun)) {
        return;
    }
    // The scan covers what could be extracted; the files it did not get are named.
    const TfrmBaseZip::TExtractionEnd& end = CurrentView->LastExtraction;
    std::string note;
    if (!end.Failed.empty()) {
        note = Format(SVirusScanLeftOut, {NamesOneALine(end.Failed)});
    } else if (end.Incomplete) {
        note = std::string(SVirusScanIncomplete);
    }
    // The window of the scanner is its own; on this desktop nothing can ask it to
    // start minimised, so VirusRunMinimized changes nothing.
    const bool launched =
        Launcher().Launch(program, VirusScanArguments(ProgramOptions.VirusParams, folder), folder,
                          [this, folder, note] { Guarded([&] { VirusCheckFinished(folder, note); }); });
    if (!launched) {
        RemoveFolder(folder);
    }
}

void TfrmMain::VirusCheckFinished(const std::string& Folder, const std::string& Note) {
    if (CurrentView != nullptr) {
        CurrentView->SetNormalCursor();
    }
    {
        TModalBracket bracket(*this);
        TMessageRequest r;
        r.Owner = this;
        r.Text = std::string(SVirusScanComplete);
        r.Text += Note;
        r.Caption = std::string(SProductName);
        r.Icon = TMsgIcon::Information;
        DesktopServices().MessageBox(r);
    }
    RemoveFolder(Folder);
    if (TempFolder == Folder) {
        TempFolder.clear();
    }
}

void TfrmMain::mnuActionsInstallClick() {
    if (CurrentView == nullptr || CurrentView->FileCount == 0 || !ConfirmStopAudio() ||
        !CurrentView->HasInstaller()) {
        return;
    }
    if (Launcher().Running()) {
        return;
    }
    std::string folder;
    if (!ExtractToTempFolder(folder, SInstallNotRun)) {
        return;
    }
    // A setup run from a part of the software would install it broken.
    if (const TfrmBaseZip::TExtractionEnd& end = CurrentView->LastExtraction; !end.Whole()) {
        std::string text(SInstallIncomplete);
        if (!end.Failed.empty()) {
            text += Format(SInstallLeftOut, {NamesOneALine(end.Failed)});
        }
        RemoveFolder(folder);
        if (TempFolder == folder) {
            TempFolder.clear();
        }
        ShowErrorMessage(text, true);
        return;
    }
    if (!AskYesNo(this, std::string(SInstallQuestion), std::string(SInstallCaption))) {
        RemoveFolder(folder);
        return;
    }
    const std::string setup = FindInstaller(folder);
    if (setup.empty()) {
        ShowErrorMessage(std::string(SInstallerNotFound), true);
        RemoveFolder(folder);
        return;
    }
    // Extracted files carry no permission to run: the desktop opens the program as it
    // opens any file of its type (a Windows program with the runner the user set up),
    // from the program's own folder.
    std::string program = XdgOpenProgram();
    std::vector<std::string> arguments = {setup};
    if (::access(setup.c_str(), X_OK) == 0) {
        program = setup;
        arguments.clear();
    }
    const bool launched = Launcher().Launch(program, arguments, ExtractFilePath(setup),
                                            [this, folder] { Guarded([&] { InstallFinished(folder); }); });
    if (!launched) {
        RemoveFolder(folder);
        return;
    }
    showMinimized();
}

void TfrmMain::InstallFinished(const std::string& Folder) {
    // Back as it was before, maximised or not.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    TMessageRequest r;
    r.Owner = this;
    r.Text = std::string(SInstallFinished);
    r.Caption = std::string(SProductName);
    DesktopServices().MessageBox(r);
    RemoveFolder(Folder);
    if (TempFolder == Folder) {
        TempFolder.clear();
    }
}

} // namespace vesk
