// The self-extractor stub: the program at the front of every self-extracting archive
// Vesk makes. It finds the archive appended to its own executable and the header before
// it, and extracts the archive as the header says: its title, default folder,
// overwrite mode and message. It talks to the user in the terminal; "--target DIR"
// with "--overwrite" or "--skip" runs it without a question. It links the engine and
// no GUI library, so it runs on a machine without a desktop. SIGTERM, SIGINT and SIGHUP
// (Ctrl+C) stop it as a cancel does: only whole files are left, and it then ends by
// that signal.
#include "ZAException.h"
#include "ZipArchiverVesk.h"
#include "ZipSFX.h"
#include "rtl/FileLock.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

using namespace vesk;

namespace {

constexpr const char* Usage = "Usage: %s [--target DIR [--overwrite | --skip]]\n"
                              "Extracts the archive this program carries.\n"
                              "  --target DIR  extract into DIR without asking for a folder\n"
                              "  --overwrite   replace existing files without asking\n"
                              "  --skip        keep existing files without asking\n";

// Windows message-box button sets that ask the user to go on or stop.
bool AsksToContinue(std::uint32_t Flags) {
    const std::uint32_t buttons = Flags & 0xF;
    return buttons == 1 || buttons == 3 || buttons == 4;
}

// A line of the standard input; false at its end, or once a stop signal came while
// waiting for it (the answer is then the one that changes nothing).
bool ReadLine(std::string& Line) {
    static std::string pending;
    static bool ended = false;
    std::size_t end;
    while ((end = pending.find('\n')) == std::string::npos && !ended) {
        if (StopSignalReceived() != 0) {
            return false;
        }
        pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {StopSignalDescriptor(), POLLIN, 0}};
        if (::poll(waits, waits[1].fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
            ended = true;
            break;
        }
        if (StopSignalReceived() != 0) {
            return false;
        }
        if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            ended = true;
        } else {
            pending.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (end == std::string::npos) {
        // The last line without its line end counts; nothing left is the end.
        if (pending.empty()) {
            return false;
        }
        end = pending.size();
    }
    Line.assign(pending, 0, end);
    pending.erase(0, std::min(end + 1, pending.size()));
    if (!Line.empty() && Line.back() == '\r') {
        Line.pop_back();
    }
    return true;
}

// A line typed without echo when the input is a terminal.
bool ReadSecret(std::string& Line) {
    termios old{};
    const bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = ReadLine(Line);
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        std::fputs("\n", stdout);
    }
    return ok;
}

std::string SelfPath(const char* Argv0) {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        return path;
    }
    return ExpandFileName(Argv0);
}

} // namespace

int Run(int argc, char** argv) {
    std::string target;
    bool haveTarget = false;
    int forced = -1; // somOverwrite or somSkip when given
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--target" && i + 1 < argc) {
            target = argv[++i];
            haveTarget = true;
        } else if (a == "--overwrite") {
            forced = somOverwrite;
        } else if (a == "--skip") {
            forced = somSkip;
        } else if (a == "--help" || a == "-h") {
            std::printf(Usage, argv[0]);
            return 0;
        } else {
            std::fprintf(stderr, Usage, argv[0]);
            return 2;
        }
    }
    const bool unattended = haveTarget && forced >= 0;

    const std::string self = SelfPath(argv[0]);
    TSFXHeaderFields header;
    try {
        TFileStream in(self, fmOpenRead | fmShareDenyNone);
        if (!ReadSFXHeader(in, FindZipStart(in), header)) {
            throw Exception("no self-extractor header");
        }
    } catch (const std::exception&) {
        std::fprintf(stderr, "%s: this program carries no archive to extract.\n", self.c_str());
        return 1;
    }

    if (!header.DialogTitle.empty()) {
        std::printf("%s\n\n", header.DialogTitle.c_str());
    }
    if (!header.Message.empty()) {
        std::printf("%s\n", header.Message.c_str());
        if (!unattended && AsksToContinue(header.MessageFlags)) {
            std::printf("Continue? [y/N] ");
            std::fflush(stdout);
            std::string answer;
            if (!ReadLine(answer) || (answer != "y" && answer != "Y" && answer != "yes")) {
                std::printf("Nothing was extracted.\n");
                return 1;
            }
        }
    }

    if (!haveTarget) {
        std::string proposal = !header.DefaultExtractPath.empty()    ? header.DefaultExtractPath
                               : !header.FallbackExtractPath.empty() ? header.FallbackExtractPath
                                                                     : GetCurrentDir();
        std::printf("Extract to [%s]: ", proposal.c_str());
        std::fflush(stdout);
        std::string typed;
        if (ReadLine(typed) && !typed.empty()) {
            proposal = typed;
        } else {
            std::printf("\n");
        }
        target = proposal;
    }
    // "~" is read as in every box of the program: never a folder named "~", never relative.
    target = ExpandFileName(ExpandHomeFolder(target));
    if (!ForceDirectories(target)) {
        std::fprintf(stderr, "Cannot create the folder \"%s\": %s.\n", target.c_str(),
                     SysErrorMessage(errno).c_str());
        return 1;
    }

    const TSFXOverwriteMode mode =
        forced >= 0 ? static_cast<TSFXOverwriteMode>(forced) : header.OverwriteMode;
    int failures = 0;
    int ledOut = 0; // files written inside the target folder for paths that led out of it
    try {
        TZipArchiverVesk zip;
        zip.SetFileName(self);
        zip.OpenArchiveWithMode(fmArchiveReadOnly);
        zip.Options().SetOverwriteMode(mode == somOverwrite ? omAlways
                                       : mode == somSkip    ? omNever
                                                            : omPrompt);
        zip.Options().SetCreateDirs(true);
        zip.Options().SetRecurse(true);
        bool all = false, none = false;
        zip.OnConfirmOverwrite = [&](TComponent*, const std::string&, std::string& Dest, bool& Confirm) {
            if (all || none) {
                Confirm = all;
                return;
            }
            std::printf("Replace \"%s\"? [y]es, [n]o, [A]ll, [N]one: ", Dest.c_str());
            std::fflush(stdout);
            std::string answer;
            if (!ReadLine(answer)) {
                none = true;
                std::printf("\n");
            }
            all = answer == "A";
            none = none || answer == "N";
            Confirm = all || answer == "y" || answer == "Y";
        };
        zip.OnPassword = [&](TComponent*, const std::string& FileName, std::string& NewPassword,
                             bool& SkipFile) {
            if (unattended) {
                SkipFile = true;
                return;
            }
            std::printf("Password for \"%s\": ", FileName.c_str());
            std::fflush(stdout);
            SkipFile = !ReadSecret(NewPassword) || NewPassword.empty();
        };
        zip.OnProcessFileFailure = [&](TComponent*, const std::string& FileName, TZAProcessOperation, int,
                                       int, const std::string& ErrorMessage, TZAAction& Action) {
            ++(zip.ReportingPathLedOut() ? ledOut : failures);
            std::fprintf(stderr, "%s: %s\n", FileName.c_str(), ErrorMessage.c_str());
            Action = fxaIgnore;
        };
        zip.SetBaseDir(target);
        zip.SetFileMasks({"*.*"});
        zip.ExtractItems();
        // The engine keeps the skip flag of the last entry only; the list names every
        // entry that was left out for want of its password.
        for (const std::string& name : zip.SkippedItems()) {
            ++failures;
            std::fprintf(stderr, "%s: not extracted, no password was given.\n", name.c_str());
        }
        if (!zip.SkippedItems().empty()) {
            std::fprintf(stderr, "Entries without their password were not extracted.\n");
        }
        const bool cancelled = zip.Cancelled();
        zip.CloseArchive();
        if (cancelled) {
            std::fprintf(stderr, "The extraction was stopped.\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (ledOut > 0) {
        std::fprintf(stderr, "%d file(s) were written inside the target folder under another path.\n", ledOut);
    }
    if (failures > 0) {
        std::fprintf(stderr, "%d file(s) could not be extracted.\n", failures);
    }
    if (failures > 0 || ledOut > 0) {
        return 1;
    }
    if ((header.Options & SFXOptionBit(soNoSuccessMsg)) == 0) {
        std::printf("The files were extracted to \"%s\".\n", target.c_str());
    }
    return 0;
}

int main(int argc, char** argv) {
    CatchStopSignals();
    // A wait for another program's change of the archive says so on stderr.
    TStderrLockWaiter lockWaiter("sfx");
    SetFileLockWaiter(&lockWaiter);
    const int code = Run(argc, argv);
    std::fflush(stdout);
    EndByStopSignalReceived();
    return code;
}
