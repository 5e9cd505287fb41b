#include "qelDesktop.h"

#include "rtl/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vesk {

namespace {

// An absolute path from the environment, else the helper as the search path finds it.
std::string HelperProgram(const char* Variable, const std::string& Name) {
    const char* value = std::getenv(Variable);
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    const char* search = std::getenv("PATH");
    return DesktopHelperInPath(Name, search != nullptr ? search : "");
}

std::unique_ptr<TDesktopServices>& CurrentServices() {
    static std::unique_ptr<TDesktopServices> services;
    return services;
}

} // namespace

namespace {

// The masks of a list separated by Separator, in lower case, sorted.
std::vector<std::string> MaskSet(const std::string& Masks, char Separator) {
    std::vector<std::string> set;
    std::string mask;
    for (const char c : Masks + Separator) {
        if (c == Separator) {
            if (!mask.empty()) {
                set.push_back(mask);
            }
            mask.clear();
        } else {
            mask += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }
    std::sort(set.begin(), set.end());
    return set;
}

std::vector<std::string> SplitFilter(const std::string& Filter) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t bar = Filter.find('|', at);
        parts.push_back(Filter.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) {
            return parts;
        }
        at = bar + 1;
    }
}

} // namespace

std::vector<std::string> DesktopFileFilters(const std::string& Filter) {
    std::vector<std::string> filters;
    const std::vector<std::string> parts = SplitFilter(Filter);
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        const std::string& name = parts[i];
        const std::string& masks = parts[i + 1];
        // The name may show the masks itself, blank-separated as the dialog reads them
        // and in its own letter case ("SFX files (*.EXE)" for "*.exe"); the dialog then
        // takes them from the name, ignoring case.
        const std::size_t open = name.rfind('(');
        if (open != std::string::npos && !name.empty() && name.back() == ')' &&
            MaskSet(name.substr(open + 1, name.size() - open - 2), ' ') == MaskSet(masks, ';')) {
            filters.push_back(name);
            continue;
        }
        std::string shown = masks;
        std::replace(shown.begin(), shown.end(), ';', ' ');
        filters.push_back(name + " (" + shown + ")");
    }
    return filters;
}

void TDesktopServices::ErrorBeep() {}

TModalResult TDesktopServices::MessageBox(const TMessageRequest& Request) {
    std::fprintf(stderr, "%s%s%s\n", Request.Caption.c_str(), Request.Caption.empty() ? "" : ": ",
                 Request.Text.c_str());
    switch (Request.Buttons) {
    case TMsgButtons::YesNo:
    case TMsgButtons::YesNoCancel:
        return mrNo;
    case TMsgButtons::AbortRetryIgnore:
        return mrAbort;
    default:
        return mrOk;
    }
}

namespace {

// Starts Program by absolute path without a shell; 0 when it could not be started.
pid_t Spawn(const std::string& Program, const std::vector<std::string>& Arguments) {
    // Only absolute paths: a bare name would be looked up on the search path.
    if (Program.empty() || Program[0] != '/') {
        return 0;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(Program.c_str()));
    for (const auto& a : Arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The program lives on its own: own session, default signal handling, no blocked signals.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, Program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : 0;
}

// Reaps Pid when it ends, rather than leave a zombie, and tells OnEnded how it ended.
void Reap(pid_t Pid, TProgramEnded OnEnded) {
    std::thread([Pid, OnEnded = std::move(OnEnded)] {
        int status = 0;
        pid_t r = 0;
        while ((r = ::waitpid(Pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (OnEnded) {
            const int code = r == Pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            RunOnEventLoop([OnEnded, code] { OnEnded(code); });
        }
    }).detach();
}

} // namespace

TProcessHandle TDesktopServices::StartProgram(const std::string& Program,
                                              const std::vector<std::string>& Arguments) {
    const pid_t pid = Spawn(Program, Arguments);
    if (pid != 0) {
        Reap(pid, {});
    }
    return pid;
}

TProcessHandle TDesktopServices::WatchProgram(const std::string& Program,
                                              const std::vector<std::string>& Arguments,
                                              TProgramEnded OnEnded) {
    const pid_t pid = Spawn(Program, Arguments);
    if (pid != 0) {
        Reap(pid, std::move(OnEnded));
    }
    return pid;
}

TProcessHandle TDesktopServices::OpenDocument(const std::string& Target, TProgramEnded OnEnded) {
    if (Target.empty()) {
        return 0;
    }
    // A name starting with "-" would read as an option of the opener.
    const std::string arg = Target[0] == '-' ? ExpandFileName(Target) : Target;
    return OnEnded ? WatchProgram(XdgOpenProgram(), {arg}, std::move(OnEnded))
                   : StartProgram(XdgOpenProgram(), {arg});
}

bool TDesktopServices::ShowOpenWith(const std::string& /*FileName*/) {
    return false;
}

bool TDesktopServices::OpenFileDialog(const TFileDialogRequest& /*Request*/, std::string& /*FileName*/) {
    return false;
}

bool TDesktopServices::PrintDialog(const TPrintDialogRequest& /*Request*/, QPrinter& /*Printer*/) {
    return false;
}

bool TDesktopServices::BrowseForFolder(const TFolderDialogRequest& /*Request*/, std::string& /*Folder*/) {
    return false;
}

bool TDesktopServices::SendMail(const std::string& Subject, const std::string& Attachment,
                                TProgramEnded OnEnded) {
    // Each value is one argument of its own: no text reaches a command line.
    const std::vector<std::string> args{"--subject", Subject, "--attach", Attachment};
    return (OnEnded ? WatchProgram(XdgEmailProgram(), args, std::move(OnEnded))
                    : StartProgram(XdgEmailProgram(), args)) != 0;
}

std::string DesktopHelperInPath(const std::string& Name, const std::string& SearchPath) {
    for (std::size_t start = 0; start <= SearchPath.size();) {
        std::size_t end = SearchPath.find(':', start);
        if (end == std::string::npos) {
            end = SearchPath.size();
        }
        const std::string folder = SearchPath.substr(start, end - start);
        start = end + 1;
        // An empty or relative entry means a folder relative to wherever the program
        // happens to run: no place to take a program from.
        if (folder.empty() || folder[0] != '/') {
            continue;
        }
        std::string path = folder;
        if (path.back() != '/') {
            path += '/';
        }
        path += Name;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "/usr/bin/" + Name;
}

std::string& XdgOpenProgram() {
    static std::string program = HelperProgram("VESK_XDG_OPEN", "xdg-open");
    return program;
}

std::string& XdgEmailProgram() {
    static std::string program = HelperProgram("VESK_XDG_EMAIL", "xdg-email");
    return program;
}

bool TDesktopServices::SaveFileDialog(const TFileDialogRequest& /*Request*/, std::string& /*FileName*/) {
    return false;
}

#ifndef VESK_WITH_QT
std::unique_ptr<TDesktopServices> CreateDefaultDesktopServices() {
    return std::make_unique<TDesktopServices>();
}

void RunOnEventLoop(std::function<void()> Job) {
    if (Job) {
        Job();
    }
}
#endif

TDesktopServices& DesktopServices() {
    auto& services = CurrentServices();
    if (!services) {
        services = CreateDefaultDesktopServices();
    }
    return *services;
}

std::unique_ptr<TDesktopServices> SetDesktopServices(std::unique_ptr<TDesktopServices> Services) {
    auto previous = std::move(CurrentServices());
    CurrentServices() = std::move(Services);
    return previous;
}

} // namespace vesk
