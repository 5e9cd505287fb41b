/*
 * Builds, writes and removes the desktop entry that gives the file manager a "Vesk" submenu.
 * ServiceMenuFileName finds its place in the user's data folder. ServiceMenuText makes one action
 * for each entry of MenuCommands, running the host with "invoke", the command name and the chosen
 * files, and WriteServiceMenu saves that text in one step and makes it executable.
 */
#include "ServiceMenu.h"

#include "ContMenuStrings.h"
#include "filetypes/FileTypes.h"
#include "inifile/IniFiles.h"
#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

using namespace contmenu;

std::string ServiceMenuFileName() {
    std::string base;
    // Each variable counts only when absolute; with neither the name is empty, which
    // WriteServiceMenu raises on and RemoveServiceMenu treats as nothing to remove.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = ExcludeTrailingPathDelimiter(xdg);
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = ExcludeTrailingPathDelimiter(home) + "/.local/share";
    } else {
        return {};
    }
    return base + "/kio/servicemenus/vesk-contextmenu.desktop";
}

std::string ServiceMenuText(const std::string& HostProgram) {
    // The entry is line-based text, so a path with a control byte (below 0x20, or 0x7F) or bytes
    // that are not UTF-8 is refused.
    bool usable = !HostProgram.empty() && HostProgram[0] == '/' && IsValidUtf8(HostProgram);
    for (unsigned char c : HostProgram) {
        usable = usable && c >= 0x20 && c != 0x7F;
    }
    if (!usable) {
        throw Exception(Format(SServiceMenuBadPath, {ExtractFilePath(HostProgram)}));
    }
    std::string actions;
    // Every action name ends with a semicolon, the last one too.
    for (const auto& c : MenuCommands) {
        actions += std::string("vesk-") + c.Name + ";";
    }
    std::string text = "[Desktop Entry]\n"
                       "Type=Service\n"
                       "MimeType=all/all;\n"
                       "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                       "X-KDE-Submenu=" +
                       std::string(SSubMenuCaption) + "\nActions=" + actions + "\n";
    for (const auto& c : MenuCommands) {
        // %F is the desktop-entry field code for the selected files as separate arguments.
        text += std::string("\n[Desktop Action vesk-") + c.Name + "]\nName=" + c.Caption +
                "\nExec=" + DesktopExecArgument(HostProgram) + " invoke " + c.Name + " %F\n";
    }
    return text;
}

void WriteServiceMenu(const std::string& HostProgram) {
    const std::string text = ServiceMenuText(HostProgram);
    const std::string name = ServiceMenuFileName();
    if (name.empty() || !ForceDirectories(ExtractFilePath(name))) {
        throw Exception(Format(SServiceMenuWriteFailed, {name, SysErrorMessage(errno)}));
    }
    try {
        SaveFileAtomically(name, text);
    } catch (const Exception& e) {
        throw Exception(Format(SServiceMenuWriteFailed, {name, e.Message()}));
    }
    // When chmod fails the file is removed, so no entry is left that the file manager would not
    // run.
    if (::chmod(name.c_str(), 0755) != 0) {
        const int err = errno;
        ::unlink(name.c_str());
        throw Exception(Format(SServiceMenuWriteFailed, {name, SysErrorMessage(err)}));
    }
}

bool RemoveServiceMenu() {
    const std::string name = ServiceMenuFileName();
    // Also true when there is no name or the file is already gone (ENOENT).
    return name.empty() || ::unlink(name.c_str()) == 0 || errno == ENOENT;
}

} // namespace vesk
