// Free routines the whole program uses: numbers and dates as text, message boxes,
// shell information about files, attribute letters, paths, starting programs and web
// addresses, UU-encoding a file. None keeps state of its own.
//
// The routines that need the desktop's icons and file types (GetFileIcon,
// GetFileTypeInfo and their wide forms) live in qelUtilShell.cpp, which is built only
// with the GUI, so that the rest of this unit serves builds without Qt.
#pragma once

#include "qelDesktop.h"
#include "rtl/FileInfo.h"
#include "rtl/SysUtils.h"

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

class QIcon;

namespace vesk {

// Days since 30 December 1899 plus the fraction of the day; before that day the
// whole part is negative and the fraction still counts forward into the day
// (-1.25 is 29 December 1899, 06:00).
using TDateTime = double;

// 100-nanosecond intervals since 1 January 1601 (UTC unless said otherwise).
struct FILETIME {
    std::uint32_t dwLowDateTime = 0;
    std::uint32_t dwHighDateTime = 0;
};

// The Windows file attribute bits (faReadOnly ...) come from rtl/FileInfo.h.

// Decimal digits of |Value| with Separator before every group of three counted from
// the right, then "-" in front for negative values.
std::string IntToStrSep(char16_t Separator, std::int64_t Value);
std::string IntToStrThousands(std::int64_t Value);

// EConvertError "Invalid argument to date encode" / "... time encode" when a field is
// out of range (a DOS date of 0 has month and day 0).
TDateTime DosDateTimeToDateTime(std::uint16_t Date, std::uint16_t Time);
// No time-zone conversion; EConvertError "FileTimeToSystemTime failed. Error code %d"
// for values of 2^63 and above.
TDateTime FileTimeToDateTime(const FILETIME& FileTime);
// No time-zone conversion; EConvertError "SystemTimeToFileTime failed. Error code %d"
// outside the years 1601 to 30827.
FILETIME DateTimeToFileTime(TDateTime DateTime);
// The UTC instant in the local time zone, with the zone's offset at that instant.
TDateTime UtcToLocalDateTime(TDateTime DateTime);

// The desktop's choice of a program to open FileName with; true when one was started.
bool ShowOpenWithDialog(const std::string& FileName);
// Writes Target as a UU-encoded copy of Source behind Header (Windows-1252, no line
// break added). Raises the file error when Source cannot be opened or Target cannot be
// created (also when both name the same file, which would destroy the source); false
// when encoding fails afterwards.
bool UUEncodeFile(const std::string& Source, const std::string& Target, const std::string& Header);
// Two upper-case hexadecimal digits per byte, blank-separated when Spaced.
std::string BytesToHex(const void* Buffer, std::uint16_t Count, bool Spaced);

// What the application's default handler does with an exception that reached it: an
// error box captioned with ApplicationTitle holding the message, with a full stop added
// when its last character sorts after "." (a letter or a digit, not ")" or "!").
void ApplicationShowException(const std::exception& E);

// Yes/No box with the information icon; true for Yes.
bool AskYesNo(TWindowHandle Owner, const std::string& Text, const std::string& Caption);
// Error box ("Error", error icon, OK) centred on the window that raised it (the dialog
// running, else the active window), after the error sound when Beep is set.
void ShowErrorMessage(const std::string& Text, bool Beep);

// The icon of FileName's type, found by name alone (the file need not exist).
QIcon GetFileIcon(const std::string& FileName);
QIcon GetFileIconWide(const std::u16string& FileName);
// Icon, its index in the process-wide image list (SystemImageListIcon) and the type's
// name (at most 80 characters).
void GetFileTypeInfo(const std::string& FileName, std::int32_t& SmallIconIndex, QIcon& Icon,
                     std::string& TypeName);
void GetFileTypeInfoWide(const std::u16string& FileName, std::int32_t& SmallIconIndex, QIcon& Icon,
                         std::u16string& TypeName);
// The desktop's default program for files with Extension (".txt", compared without
// regard to case): the id of its desktop entry, the type's description and the entry's
// command line. The freedesktop default-application lists decide (user's, then the
// system's, then the installed programs' own list); false and empty texts when no
// installed program is registered for the type or any type it derives from.
bool GetFileAssociation(const std::string& Extension, std::string& ProgID, std::string& Description,
                        std::string& OpenCommand);
// The icon at Index of the image list GetFileTypeInfo fills; a null icon otherwise.
QIcon SystemImageListIcon(std::int32_t Index);
// The name the desktop shows for an existing path (its last part); the path itself
// when it does not exist.
std::u16string GetShellDisplayName(const std::u16string& Path);

bool IsDirectoryAttr(std::uint8_t Attributes);
// Letters of the set bits in the order R, H, S, A, D.
std::string AttrToString(std::uint8_t Attributes);
// The name without the extension of its last part.
std::string StripFileExt(const std::string& FileName);
// Extension with its dot, compared in lower case, against the 23 archive extensions.
bool IsArchiveExtension(const std::string& Extension);
// Opens FileName as the desktop's "open" does: a program (found by FindProgramFile) is
// started with Parameters as its arguments, any other existing file or folder opens
// with its default program. Never through a shell; does not wait. 0 when nothing
// started.
TProcessHandle SpawnProgram(const std::string& FileName, const std::vector<std::string>& Parameters);
std::int32_t ClampPercent(std::int32_t Value);
// Opens the address with the desktop's default handler; an error box says so when no
// browser could be started (also when that shows only once the opener has ended).
void BrowseURL(const std::string& Address);
// Opens Folder in the desktop's file manager (through "xdg-open"); an opener that
// cannot be started, or that ends in failure because it found no file manager, is
// reported in an error box, the latter once it has ended.
void ShowFolderWindow(const std::string& Folder);
// There are no 8.3 names here: the path itself when it exists, else empty.
std::u16string GetShortPath(const std::u16string& Path);
// True for a 32-bit build running on a 64-bit kernel; Exception "Bad process handle"
// when the kernel cannot be asked.
bool IsWow64();

// --- Platform services the routines and the options rely on --------------------

// Windows attributes of a host file from its POSIX state (read-only = no owner write
// bit, hidden = name starting with ".", directory, archive for every non-folder);
// -1 when the file cannot be examined.
int FileGetAttr(const std::string& FileName);
// Linux has no short names or shell namespaces: the path as it is.
std::string LongPathForm(const std::string& Path);
// The folder of the running program, with a trailing "/".
std::string GetProgramFolder();
// UserHomeFolder and ExpandHomeFolder, the one reading of "~" in typed paths, are the
// shared layer's (rtl/SysUtils.h), so the self-extractor reads "~" as the windows do.
// 0 when the folder's names can be read, else the system's error number (EACCES for a
// folder the user may not list, though it exists).
int FolderListError(const std::string& Folder);

// One entry of a folder as the add dialogs list it, its name as bytes (which a listing
// through Qt would pass over when they are not UTF-8).
struct TListedEntry {
    std::string Name;
    bool Folder = false;      // a folder, or a link to one
    bool Regular = false;     // a file, or a link to one
    std::int64_t Size = 0;    // of what a link leads to
    std::int64_t Modified = 0; // seconds since 1970
};
// The entries of Folder but "." and ".."; hidden ones (a leading ".") only when asked.
// Unsorted; empty when the folder cannot be listed.
std::vector<TListedEntry> ListFolderEntries(const std::string& Folder, bool Hidden);
// $XDG_CONFIG_HOME, else ~/.config, without a trailing "/".
std::string GetAppDataFolder();
// The user's documents folder (XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents),
// without a trailing "/".
std::string GetDocumentsFolder();
// The user's desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop), without
// a trailing "/".
std::string GetDesktopFolder();
// Where system programs live (the role of the Windows folder), with a trailing "/".
std::string GetWindowsFolder();
// $TMPDIR when it names a folder, else /tmp, with a trailing "/". This is the lasting
// temporary folder the options store; runtime scratch files go to GetProcessTempFolder.
std::string GetSystemTempFolder();
// A private folder (mode 0700) made once per process under GetSystemTempFolder and
// removed with its contents when the process ends; with a trailing "/".
std::string GetProcessTempFolder();
// The absolute path of an executable: a path with "/" as it stands (relative ones
// taken from the current folder), a bare name in the program folder, then in
// /usr/local/bin, /usr/bin and /bin; never the search path. Empty when none is found.
std::string FindProgramFile(const std::string& Name);

// --- File associations -----------------------------------------------------------------
//
// A file type belongs to a program through the user's freedesktop lists: the program's
// desktop entry in the user's applications folder (the ProgID with its description,
// open command and icon; ProgID "Vesk" is the entry "vesk.desktop") and the type's line
// in the user's mimeapps.list (the extension's ProgID). Extensions reach the lists
// through their MIME types; extensions of one type (".zip" and ".zipx", ".lha" and
// ".lzh") share their association. Everything is per user, so no administrator rights
// are involved and no system-wide choice is made; associating records the user's own
// default of the type and removing the association gives it back.

inline constexpr std::string_view VeskProgID = "Vesk";
inline constexpr std::string_view VeskFileDescription = "Vesk File";

// The extensions of the Preferences dialog's System page, in the order of its boxes.
extern const std::array<std::string_view, 18> PreferenceExtensions;
// The extensions of the main window's association check, in its order: every one that
// Vesk opens, its own audio zip (".mzip", which no other program opens) included.
extern const std::array<std::string_view, 18> CheckedExtensions;

// Whether Vesk opens files of the extension: ACE, ARC and ZOO archives are listed
// above but refused, so Vesk never becomes their program.
bool IsExtensionOpenable(const std::string& Extension);
// The MIME type of one of the extensions above (any case); empty for others.
std::string ExtensionMimeType(const std::string& Extension);
// "vesk.desktop" for "Vesk".
std::string ProgIDDesktopId(const std::string& ProgID);
// The open command of the layout: the program file veskmain of ProgramFolder, quoted,
// then the file argument.
std::string AssociationCommand();
// The installed default program of the extension's type and its open command; false
// when no list names an installed program or its entry has no command.
bool GetExtensionProgram(const std::string& Extension, std::string& DesktopId, std::string& Command);
// The type's default program is Vesk's entry, with an open command.
bool IsExtensionAssociated(const std::string& Extension);
// The type has a default program whose open command is not empty.
bool HasOpenCommand(const std::string& Extension);
// When the type has no program with an open command, or Force is set: writes ProgID's
// entry (an empty ProgID is "Vesk", an empty Description "Vesk File") with Command and
// makes it the type's default, and returns true; otherwise writes nothing and returns
// false. ERegistryException when a file cannot be written or the extension has no type.
bool RegisterFileType(const std::string& Extension, const std::string& Command, const std::string& ProgID,
                      bool Force, const std::string& Description);
// True at once when associated; otherwise RegisterFileType with Vesk's layout, forced.
bool AssociateExtension(const std::string& Extension);
// True at once when not associated. Otherwise the type's default goes back to what the
// user had before Vesk took it over (no line at all when there was none); without such
// a record only Vesk is taken out of the line. Other programs' lines and Vesk's entry
// stay. False when the list cannot be written or a system-wide list keeps Vesk.
bool UnassociateExtension(const std::string& Extension);

// Per-user associations need no elevation: the per-extension routines above do all of
// it, and the user's application menu (the Start Menu) is the user's to write.
constexpr bool AssociationsNeedElevation = false;

// The desktop's form of a shortcut file: a desktop entry named FileName that starts
// Target, shown as LinkName. False when it cannot be written.
bool CreateShortcutFile(const std::string& FileName, const std::string& LinkName, const std::string& Target,
                        const std::string& Description);
// The desktop's form of a shortcut to a document: a link entry named FileName that
// opens Url (a "file:" URL) with the program of its type, shown as Name. False when it
// cannot be written.
bool CreateDocumentShortcutFile(const std::string& FileName, const std::string& Name, const std::string& Url,
                                const std::string& Description);
// The user's application menu: the applications folder of the user's data folder.
std::string GetStartMenuFolder();

} // namespace vesk
