// The desktop's service menu: a desktop entry in the user's data folder that gives the
// file manager a "Vesk" submenu whose actions run the command-line host, which drives
// the extension exactly as a file manager does. Written by registration, removed by
// unregistration.
#pragma once

#include <string>

namespace vesk {

// $XDG_DATA_HOME (default ~/.local/share) + "/kio/servicemenus/vesk-contextmenu.desktop".
std::string ServiceMenuFileName();

// The entry for the host program HostProgram (a full path). Raises Exception for a path
// the entry cannot carry unchanged (control characters, not UTF-8).
std::string ServiceMenuText(const std::string& HostProgram);

// Writes the entry in one step (mode 0755: file managers run only executable service
// menus from the user's folder); raises Exception on failure.
void WriteServiceMenu(const std::string& HostProgram);
// Removes the entry when it exists; false when it exists and cannot be removed.
bool RemoveServiceMenu();

} // namespace vesk
