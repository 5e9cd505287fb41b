// The desktop's file-type associations as freedesktop keeps them: desktop entries
// (".desktop" files) in the applications folders and the default-application lists
// ("mimeapps.list") in the config and data folders. This is what the file-type keys of
// HKEY_CLASSES_ROOT are on this platform. Only the user's own files are ever written;
// the lists of the system are read.
#pragma once

#include "registry/Registry.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

// $XDG_CONFIG_HOME, else ~/.config; $XDG_DATA_HOME, else ~/.local/share.
std::string XdgConfigHome();
std::string XdgDataHome();
// $XDG_CONFIG_DIRS (else /etc/xdg) and $XDG_DATA_DIRS (else /usr/local/share and
// /usr/share), in order.
std::vector<std::string> XdgConfigDirs();
std::vector<std::string> XdgDataDirs();

// The user's default-application list and applications folder.
std::string UserMimeAppsList();
std::string UserApplicationsFolder();

// A desktop-style key file ("[Section]" lines, "key=value" lines) edited so that every
// line it does not change stays as it was: other programs' entries, comments and
// blank lines survive a rewrite byte for byte.
class TKeyFile {
public:
    // A missing file reads as empty; ERegistryException "Failed to read '%s'" when the
    // file exists but cannot be read.
    void LoadFromFile(const std::string& FileName);
    // The value of the first such key in the first such section; none when missing.
    std::optional<std::string> Value(const std::string& Section, const std::string& Key) const;
    // Replaces the first such key's value, or adds the key at the end of the section
    // (the section at the end of the file when there is none).
    void SetValue(const std::string& Section, const std::string& Key, const std::string& Value);
    // Removes every such key of the section; false when there was none.
    bool DeleteValue(const std::string& Section, const std::string& Key);
    // Writes the file through a temporary file in its folder (made with its parents)
    // and a rename, so a reader never sees half of it; ERegistryException "Failed to
    // write '%s'" when that fails.
    void SaveToFile(const std::string& FileName) const;
    const std::vector<std::string>& Lines() const { return FLines; }

private:
    // Index of the section's header line, or -1.
    long SectionLine(const std::string& Section) const;
    std::vector<std::string> FLines;
};

// The file of an installed desktop entry: Id in an applications folder of the data
// folders ("-" in the id may stand for a sub-folder, "kde4-kate.desktop" for
// "kde4/kate.desktop"); empty when none is installed or the id is no plain name.
std::string DesktopEntryFile(const std::string& Id);

// The default program for MimeType: the first installed id of the first
// default-application list that names the type (the user's config list, the system's
// config lists, then the lists in the applications folders). Empty when none names it.
std::string DefaultApplication(const std::string& MimeType);

// "a;b;c;" as its parts, empty parts left out.
std::vector<std::string> SplitDesktopList(const std::string& Value);
std::string JoinDesktopList(const std::vector<std::string>& Ids);

// Text as a string value of a key file: "\" doubled, line feed, tab and carriage return
// as "\n", "\t" and "\r", a blank at either end as "\s". Raises ERegistryException for
// any other control character, which no value can hold.
std::string DesktopEntryString(const std::string& Text);

// Arg as one argument of a desktop entry's Exec key, as a value of the key file: "%"
// doubled, and when it holds a reserved character (a blank, a quote, "$", a control
// character ...) in double quotes with the characters that quoting reserves escaped by
// "\"; then DesktopEntryString, which also raises its error.
std::string DesktopExecArgument(const std::string& Arg);

} // namespace vesk
