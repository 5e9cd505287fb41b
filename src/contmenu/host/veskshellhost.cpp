// veskshellhost: drives the shell extension from the command line as a file manager
// would, for desktops whose file manager runs service menus rather than loading
// extensions (registration writes such a service menu).
//
//   veskshellhost menu PATH...             prints the submenu for the selection
//   veskshellhost invoke COMMAND PATH...   runs one entry: its number as "menu" prints
//                                          it, or a name (open, test, encrypt, extract,
//                                          extract-here, extract-to, add-existing,
//                                          add-new, zip-email, options)
//   veskshellhost register | unregister
//
// The extension is veskshell.so in this program's folder. Exit status: 0 done, 1 the
// selection has no such entry or no menu, 2 wrong use or the extension failed (an
// entry whose program could not be started among them, with a message saying so).
#include "ContMenuStrings.h"
#include "ContextMenuShellExt.h"
#include "ShellHost.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace vesk;
using namespace vesk::contmenu;

namespace {

constexpr UINT FirstId = 1;
constexpr UINT LastId = 0x7FFF;

std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return {};
    }
    path[n] = '\0';
    return ExtractFilePath(path);
}

int Usage() {
    std::fputs("usage: veskshellhost menu PATH...\n"
               "       veskshellhost invoke COMMAND PATH...\n"
               "       veskshellhost register | unregister\n",
               stderr);
    return 2;
}

// The command whose entry shows Caption; null for none.
const TMenuCommand* CommandOf(const std::string& Caption) {
    for (const auto& c : MenuCommands) {
        const bool extractTo = std::strcmp(c.Caption, SExtractToTag) == 0;
        if (extractTo ? Caption.compare(0, std::strlen(SExtractToTag), SExtractToTag) == 0
                      : Caption == c.Caption) {
            return &c;
        }
    }
    return nullptr;
}

// What the extension's answer for the entry Caption means, for the user.
void ReportFailure(const std::string& Caption, HRESULT Result) {
    const TMenuCommand* command = CommandOf(Caption);
    const std::string program = ProgramFolder() + (command != nullptr ? command->Program : "");
    const int error = Result == E_PROGRAM_NOT_FOUND ? ENOENT : Result == E_PROGRAM_ACCESS_DENIED ? EACCES : 0;
    if (command != nullptr && error != 0) {
        std::fprintf(stderr, "veskshellhost: \"%s\" could not start %s: %s\n", Caption.c_str(),
                     program.c_str(), std::strerror(error));
    } else {
        std::fprintf(stderr, "veskshellhost: \"%s\" failed (0x%08X)\n", Caption.c_str(),
                     static_cast<unsigned>(Result));
    }
}

// The offset of the entry COMMAND names, 0 when the menu has none.
UINT FindEntry(const std::vector<TShownItem>& Items, const std::string& Command) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(Command.c_str(), &end, 10);
    if (!Command.empty() && *end == '\0') {
        return number > 0 && number <= Items.size() ? static_cast<UINT>(number) : 0;
    }
    const TMenuCommand* wanted = nullptr;
    for (const auto& c : MenuCommands) {
        if (Command == c.Name) {
            wanted = &c;
        }
    }
    if (wanted == nullptr) {
        return 0;
    }
    for (std::size_t i = 0; i < Items.size(); ++i) {
        if (CommandOf(Items[i].Caption) == wanted) {
            return static_cast<UINT>(i + 1);
        }
    }
    return 0;
}

int Run(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string verb = argv[1];
    TShellHost host(ProgramFolder() + "veskshell.so");
    if (verb == "register" || verb == "unregister") {
        const HRESULT hr = verb == "register" ? host.RegisterServer() : host.UnregisterServer();
        if (FAILED(hr)) {
            std::fprintf(stderr, "veskshellhost: %s failed (0x%08X)\n", verb.c_str(),
                         static_cast<unsigned>(hr));
            return 2;
        }
        return 0;
    }
    const bool invoke = verb == "invoke";
    if ((verb != "menu" && !invoke) || argc < (invoke ? 4 : 3)) {
        return Usage();
    }
    std::vector<std::string> paths;
    for (int i = invoke ? 3 : 2; i < argc; ++i) {
        paths.push_back(ExpandFileName(argv[i]));
    }
    TContextMenuSession session(host, paths);
    if (FAILED(session.InitResult()) || session.Query(0, FirstId, LastId, CMF_NORMAL) <= 0) {
        return 1;
    }
    const std::vector<TShownItem> items = session.SubItems();
    if (!invoke) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::printf("%u\t%s\n", items[i].Id - FirstId,
                        items[i].Separator ? SSeparator : items[i].Caption.c_str());
        }
        return 0;
    }
    const UINT offset = FindEntry(items, argv[2]);
    if (offset == 0 || items[offset - 1].Separator) {
        std::fprintf(stderr, "veskshellhost: the menu for this selection has no entry \"%s\"\n", argv[2]);
        return 1;
    }
    const HRESULT result = session.Invoke(offset);
    if (FAILED(result)) {
        ReportFailure(items[offset - 1].Caption, result);
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Past a file-size limit a write fails (the list file, say) instead of killing us.
    vesk::IgnoreFileSizeLimitSignal();
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "veskshellhost: %s\n", e.what());
        return 2;
    }
}
