// The texts of the context-menu extension.
#pragma once

namespace vesk::contmenu {

inline constexpr const char* SSubMenuCaption = "Vesk";
inline constexpr const char* SHelpText = "Vesk File Archiver";
inline constexpr const char* SOpenVesk = "Open with Vesk";
inline constexpr const char* STestArchive = "Test archive";
inline constexpr const char* SEncryptArchive = "Encrypt archive";
inline constexpr const char* SExtractFiles = "Extract...";
inline constexpr const char* SExtractHere = "Extract here";
inline constexpr const char* SExtractToPrefix = "Extract to: ";
inline constexpr const char* SExtractToTag = "Extract to:"; // how the Extract-to entry is recognised
inline constexpr const char* SAddExisting = "Add to existing zip file...";
inline constexpr const char* SAddNew = "Add to new zip file...";
inline constexpr const char* SZipEmail = "Zip and Email...";
inline constexpr const char* SOptions = "Options...";
inline constexpr const char* SSeparator = "-";

inline constexpr const char* SApprovalText = "Vesk File Archiver context menu extension";

// List file errors; they never reach the user (the command then does nothing), but the
// command-line host prints them.
inline constexpr const char* SNoTempFile = "Cannot create a list file in \"%s\". %s";
inline constexpr const char* SListWriteFailed = "Cannot write the list file \"%s\". %s";
inline constexpr const char* SListCompressFailed = "Cannot compress the list file \"%s\"";
inline constexpr const char* SPathTooLong = "The path \"%s\" is longer than 32767 characters";
inline constexpr const char* SListOpenFailed = "Cannot open the list file \"%s\". %s";
inline constexpr const char* SListReadFailed = "Cannot read the list file \"%s\". %s";
inline constexpr const char* SListTooShort = "The list file \"%s\" is shorter than its entries";
inline constexpr const char* SListDamaged = "The list file \"%s\" is damaged";
inline constexpr const char* SListTooLarge = "The list file \"%s\" holds more than a selection can";
inline constexpr const char* SSelectionTooLarge = "The selection is too large to pass on";

} // namespace vesk::contmenu

namespace vesk::contmenu {

// The programs the entries start, from the extension's own folder.
inline constexpr const char* MainProgramName = "veskmain";
inline constexpr const char* ActionProgramName = "veskaction";

// The commands of the submenu by the names the command-line host and the desktop's
// service menu use for them, with the caption each shows and the program it starts.
// The Extract-to caption is followed by the target name, so its entry gives only the
// part every caption shares.
struct TMenuCommand {
    const char* Name;
    const char* Caption;
    const char* Program;
};
inline constexpr TMenuCommand MenuCommands[] = {
    {"open", SOpenVesk, MainProgramName},
    {"test", STestArchive, ActionProgramName},
    {"encrypt", SEncryptArchive, ActionProgramName},
    {"extract", SExtractFiles, ActionProgramName},
    {"extract-here", SExtractHere, ActionProgramName},
    {"extract-to", SExtractToTag, ActionProgramName},
    {"add-existing", SAddExisting, ActionProgramName},
    {"add-new", SAddNew, ActionProgramName},
    {"zip-email", SZipEmail, ActionProgramName},
    {"options", SOptions, ActionProgramName},
};

inline constexpr const char* SServiceMenuBadPath =
    "The program folder \"%s\" cannot be named in a desktop service menu";
inline constexpr const char* SServiceMenuWriteFailed = "Cannot write the service menu \"%s\". %s";

} // namespace vesk::contmenu
