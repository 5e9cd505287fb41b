// Every text of the application shell that a user can see, in one place.
#pragma once

#include <array>
#include <string_view>

namespace vesk {

// Options store.
// Texts that named parts of Windows (the registry, Explorer, the Recycle Bin, the Start
// Menu, "My Documents") say what the program uses here instead.
inline constexpr std::string_view SRegistryAccessDenied =
    "Settings access denied. Could not access Vesk settings.";

// Message boxes.
inline constexpr std::string_view SErrorCaption = "Error";
// Caption for the dialog that picks a program to open an archive item with; it matches the "Open
// With..." menu and popup items below, minus their ellipsis.
inline constexpr std::string_view SOpenWithCaption = "Open With";

// Date and time conversions.
inline constexpr std::string_view SFileTimeToSystemTimeFailed = "FileTimeToSystemTime failed. Error code %d";
// Like the text before it, this takes one printf-style %d, an int error code; each of the two
// texts names the system call that failed, so the same code reads differently in each.
inline constexpr std::string_view SSystemTimeToFileTimeFailed = "SystemTimeToFileTime failed. Error code %d";
// This and the time text below take no arguments and come in one fixed form, whatever value was
// rejected.
inline constexpr std::string_view SInvalidDateEncode = "Invalid argument to date encode";
inline constexpr std::string_view SInvalidTimeEncode = "Invalid argument to time encode";

// System queries.
inline constexpr std::string_view SBadProcessHandle = "Bad process handle";

// Start-up and the application.
inline constexpr std::string_view SProductName = "Vesk";
// Same text as SProductName but a separate constant, so the window title and the product name can
// differ by changing just one of them.
inline constexpr std::string_view SApplicationTitle = "Vesk";
// A message shown as it stands: no placeholder, so it cannot say which component failed to load.
inline constexpr std::string_view SCodecComponentMissing =
    "Vesk could not load a required component. Program will terminate.";
// Another fixed start-up failure text; like the one above, it ends by telling the user the program
// will stop.
inline constexpr std::string_view SZipFormInitFailed =
    "An unexpected error occurred when trying to initialise zip form. Program will terminate.";

// Main window.
inline constexpr std::string_view SAudioPlayingCaption = "Audio Playing";
// A yes/no question shown under the "Audio Playing" caption: a command that needs the audio
// stopped asks this first.
inline constexpr std::string_view SStopAudioQuestion =
    "Vesk needs to stop the audio playing to continue with action. Do you wish to proceed?";
// A fixed text with no placeholder, so it does not say which command was refused.
inline constexpr std::string_view SCommandNotAvailable =
    "This command is not available in this version of Vesk.";
// Entry shown in the Reopen list when it holds no archives; the brackets keep it from reading as a
// file name.
inline constexpr std::string_view SMRUEmpty = "(Empty)";
// Tool-bar hints: each describes the button of the same name further down, in a full phrase where
// the button shows one word.
inline constexpr std::string_view SHintNewArchive = "Create a new archive";
inline constexpr std::string_view SHintCancel = "Cancel the current operation";
inline constexpr std::string_view SHintCertificates = "Display certificate list";

// Main window: opening archives.
inline constexpr std::string_view SOpenArchiveFailed =
    "Could not open archive. Possible reason is that the file is corrupt or it is not a supported archive "
    "file.";
// The password of an archive whose item names are encrypted was skipped.
inline constexpr std::string_view SOpenArchiveNamesEncrypted =
    "The names of the files in this archive are encrypted. Without its password nothing in it can be "
    "listed or extracted.";
// The path-free form of the missing-archive message; SArchiveGone further down takes the path as
// %s.
inline constexpr std::string_view SArchiveNoLongerExists =
    "Could not open archive. The file no longer exists.";
// A plain notice with no placeholder, so it names neither the archive nor its path.
inline constexpr std::string_view SSfxArchiveNotice =
    "You are attempting to open an SFX archive created with Vesk.";
// Three characters, space, hyphen, space, for placing between parts of one caption, as in "Vesk -
// name.zip".
inline constexpr std::string_view SCaptionSeparator = " - ";
// New Cab Archive and adding files to it.
inline constexpr std::string_view SNewCabTitle = "New Archive";
// Filters here are "description|patterns" pairs joined by "|", with ";" between the patterns of
// one pair; this one has a single pair.
inline constexpr std::string_view SNewCabFilter = "CAB file|*.cab";
// Default extensions carry no leading dot, unlike SAudioZipExtension, which does.
inline constexpr std::string_view SNewCabDefaultExt = "cab";
inline constexpr std::string_view SNewArchiveExists =
    "The file \"%s\" already exists.\r\n\r\nDo you want to overwrite it?";
inline constexpr std::string_view SCouldNotCreateCab = "Could not create CAB archive.";
// Title of the Open Archive file dialog, matched by the default extension "zip" below.
inline constexpr std::string_view SOpenArchiveTitle = "Open Archive";
inline constexpr std::string_view SOpenArchiveDefaultExt = "zip";
// Picks one pair of SOpenArchiveFilter: counting the pairs from one, pair 11 is "All archives" and
// pair 12 "All files", so adding a pair before them means changing this number.
inline constexpr int OpenArchiveFilterIndex = 11;
// Twelve pairs; "*.*gz" matches any extension ending in "gz", both ".gz" and ".tgz", and ".001" is
// listed under the 7zip files.
inline constexpr std::string_view SOpenArchiveFilter =
    "Zip files|*.zip;*.zipx|Zipx files (*.zipx)|*.zipx|Audio Zip files (*.mzip)|*.mzip|"
    "SFX files (*.EXE)|*.exe|RAR files|*.rar|CAB files|*.cab|7zip files|*.7z;*.001|"
    "Bzip2 files|*.bz2;*.tbz;*.bz|Encoded files|*.uue;*.xxe|Image files|*.iso;*.nrg;*.bin;*.img|"
    "All archives|*.zip;*.zipx;*.mzip;*.rar;*.7z;*.ace;*.bz2;*.tbz;*.bz;*.tar;*.arc;*.arj;*.cab;*.lha;"
    "*.lzh;*.jar;*.exe;*.*gz;*.uue;*.xxe;*.iso;*.nrg;*.bin;*.img;*.001;*.rpm;*.chm;*.xz;*.dmg;*.lzma|"
    "All files (*.*)|*.*";
// The second argument a self-extractor of Vesk's own making passes.
inline constexpr std::string_view SSfxMarkerArgument = "{616DA68A-CB51-4E52-BAB1-966D706A981C}";
// Written with its leading dot, so it can be compared directly with the end of a file name; the
// default-extension constants have no dot.
inline constexpr std::string_view SAudioZipExtension = ".mzip";

// Main window: top-level menus and submenus.
inline constexpr std::string_view SmnuFile = "File";
// Top-level menu titles, in the order File, Edit, Actions, Favorites, Options, Tools, Help; the
// four after them title submenus.
inline constexpr std::string_view SmnuEdit = "Edit";
inline constexpr std::string_view SmnuActions = "Actions";
inline constexpr std::string_view SmnuFavorites = "Favorites";
inline constexpr std::string_view SmnuOptions = "Options";
inline constexpr std::string_view SmnuTools = "Tools";
inline constexpr std::string_view SmnuHelp = "Help";
inline constexpr std::string_view SmnuNew = "New";
inline constexpr std::string_view SmnuReopen = "Reopen";
inline constexpr std::string_view SmnuSort = "Sort";
// Submenu title for the MD5, SHA1 and CRC32 checksum commands listed under the Actions menu.
inline constexpr std::string_view SmnuChecksum = "Archive Checksum";

// Main window: File menu.
inline constexpr std::string_view SmnuNewZipFile = "New Zip Archive";
// A trailing "..." marks an item that opens a dialog before it acts; the items without one act at
// once.
inline constexpr std::string_view SmnuNewCabFile = "New Cab Archive";
inline constexpr std::string_view SmnuNewZipFileCamera = "New Zip Archive From Camera";
inline constexpr std::string_view SmnuNewZipFileAudioCD = "New Zip Archive From Audio CD";
inline constexpr std::string_view SmnuOpenZip = "Open...";
inline constexpr std::string_view SmnuClearHistory = "Clear History";
inline constexpr std::string_view SmnuFileClose = "Close";
inline constexpr std::string_view SmnuFileCopy = "Copy Archive...";
inline constexpr std::string_view SmnuFileMove = "Move Archive...";
inline constexpr std::string_view SmnuFileDelete = "Delete Archive...";
inline constexpr std::string_view SmnuFileRename = "Rename Archive...";
inline constexpr std::string_view SmnuFileMail = "Mail Archive...";
inline constexpr std::string_view SmnuFileFTP = "FTP Archive...";
// An error text kept among the File-menu items; like the menu texts around it, it has no
// placeholder.
inline constexpr std::string_view SFtpFileError = "An error was encountered when trying to FTP file to server.";
inline constexpr std::string_view SmnuFileProperties = "Properties...";
inline constexpr std::string_view SmnuFileCreateShortcut = "Create Shortcut";
inline constexpr std::string_view SmnuPrint = "Print...";
inline constexpr std::string_view SmnuPrintSetup = "Print setup...";
// Last item of the File menu, after the print items.
inline constexpr std::string_view SmnuExitApp = "Exit";

// Main window: Edit menu.
inline constexpr std::string_view SmnuEditSelectAll = "Select All";
// The Edit menu's selection and opening items; the list popup repeats most of these texts as
// separate constants.
inline constexpr std::string_view SmnuEditDeselectAll = "Unselect All";
inline constexpr std::string_view SmnuEditInvertSelection = "Invert Selection";
inline constexpr std::string_view SmnuEditOpen = "Open";
inline constexpr std::string_view SmnuEditOpenWith = "Open With...";
inline constexpr std::string_view SmnuEditView = "View...";
inline constexpr std::string_view SmnuEditFileProps = "File Properties...";

// Main window: Actions menu.
inline constexpr std::string_view SmnuActionsAdd = "Add Files...";
// Actions menu: the items from here to "Comment..." keep the order in which they are written.
inline constexpr std::string_view SmnuActionsAddCamera = "Add Files from Camera...";
inline constexpr std::string_view SmnuActionsExtract = "Extract Files...";
inline constexpr std::string_view SmnuActionsExtractMasterkey = "Extract using Masterkey...";
inline constexpr std::string_view SmnuActionsDelete = "Delete Files...";
inline constexpr std::string_view SmnuActionsRename = "Rename File...";
inline constexpr std::string_view SmnuActionsEncrypt = "Encrypt Archive...";
inline constexpr std::string_view SmnuActionsSign = "Sign files...";
inline constexpr std::string_view SmnuActionsVerify = "Verify Signature...";
// "Play Audio" and "Stop Playing" are two items, one starting and one stopping playback.
inline constexpr std::string_view SmnuActionsPlay = "Play Audio";
inline constexpr std::string_view SmnuActionsStopPlaying = "Stop Playing";
inline constexpr std::string_view SmnuActionsSplit = "Split Archive...";
inline constexpr std::string_view SmnuActionsInstall = "Install...";
inline constexpr std::string_view SmnuActionsMakeEXE = "Make .EXE File";
inline constexpr std::string_view SmnuActionsVirusScan = "Virus Scan";
// Three checksum items, each naming its algorithm; they go under the "Archive Checksum" submenu.
inline constexpr std::string_view SmnuActionsMD5Checksum = "MD5 Checksum...";
inline constexpr std::string_view SmnuActionsSHA1Checksum = "SHA1 Checksum...";
inline constexpr std::string_view SmnuActionsCRC32Checksum = "CRC32 Checksum...";
inline constexpr std::string_view SmnuActionsComment = "Comment...";

// Main window: Favorites, Options, Tools and Help menus.
inline constexpr std::string_view SmnuFavoritesAdd = "Add To Favorites";
// Favorites uses the British spelling "Organise" while the menu title keeps "Favorites".
inline constexpr std::string_view SmnuFavoritesOrganise = "Organise Favorites...";
inline constexpr std::string_view SmnuOptionsPreferences = "Preferences...";
// The sort entries read as continuations of the "Sort" submenu title: "Sort" followed by "by Name"
// and so on.
inline constexpr std::string_view SmnuSortName = "by Name";
inline constexpr std::string_view SmnuSortType = "by Type";
inline constexpr std::string_view SmnuSortDate = "by Date";
inline constexpr std::string_view SmnuSortSize = "by Size";
inline constexpr std::string_view SmnuSortRatio = "by Compression Ratio";
inline constexpr std::string_view SmnuSortPacked = "by Packed Size";
// "by Original Order" sorts by the order the archive itself lists its items, unlike the six sorts
// above it, each by a column.
inline constexpr std::string_view SmnuSortOriginal = "by Original Order";
// Two view modes, normal and audio, followed by the tool-bar and status-bar switches.
inline constexpr std::string_view SmnuOptionsNormalView = "Normal View";
inline constexpr std::string_view SmnuOptionsAudioView = "Audio View";
inline constexpr std::string_view SmnuOptionsToolBar = "Tool Bar";
inline constexpr std::string_view SmnuOptionsStatusBar = "Status Bar";
// The "..." marks that this item asks first; SSetDefaultsQuestion below is a question of the same
// kind.
inline constexpr std::string_view SmnuOptionsSetDefaults = "Set Installation Defaults...";
inline constexpr std::string_view SmnuToolsWizard = "Wizard...";
inline constexpr std::string_view SmnuToolsEncryptFile = "Encrypt File...";
inline constexpr std::string_view SmnuToolsDecryptFile = "Decrypt File...";
inline constexpr std::string_view SmnuToolsCertificates = "Certificates";
inline constexpr std::string_view SmnuToolsConvertEXE = "Convert .EXE to Zip File";
inline constexpr std::string_view SmnuToolsUUEncode = "UUEncode Archive";
inline constexpr std::string_view SmnuToolsZipTest = "Check Zip File Integrity";
// Help menu: contents, tutorial, questions, license, update check, home page and about box.
inline constexpr std::string_view SmnuHelpContents = "Help Contents and Index";
inline constexpr std::string_view SmnuHelpQuickTutorial = "Vesk Quick Tutorial";
inline constexpr std::string_view SmnuHelpFAQ = "Frequently Asked Questions";
inline constexpr std::string_view SmnuHelpLicense = "License Agreement";
inline constexpr std::string_view SmnuHelpCheckUpdate = "Check for Update";
inline constexpr std::string_view SmnuHelpHomePage = "Vesk Home Page";
inline constexpr std::string_view SmnuHelpAbout = "About Vesk...";

// Main window: tool bar.
inline constexpr std::string_view SsbNewArchive = "New";
// Tool-bar labels are single words, shorter than the matching menu items, so the buttons stay
// narrow.
inline constexpr std::string_view SsbOpen = "Open";
inline constexpr std::string_view SsbFavorites = "Favorites";
inline constexpr std::string_view SsbAdd = "Add";
inline constexpr std::string_view SsbExtract = "Extract";
inline constexpr std::string_view SsbEncrypt = "Encrypt";
inline constexpr std::string_view SsbSign = "Sign";
inline constexpr std::string_view SsbView = "View";
inline constexpr std::string_view SsbMail = "Mail";
inline constexpr std::string_view SsbWizard = "Wizard";
// Shares its text with the Cancel hint's subject; SHintCancel gives the longer description.
inline constexpr std::string_view SsbCancel = "Cancel";

// Main window: the item popup of the archive list.
inline constexpr std::string_view SpopupOpen = "Open";
// The archive list's item popup: the same wording as the Edit menu items, kept as separate
// constants so either can change alone.
inline constexpr std::string_view SpopupOpenWith = "Open With...";
inline constexpr std::string_view SpopupDelete = "Delete...";
inline constexpr std::string_view SpopupExtract = "Extract...";
inline constexpr std::string_view SpopupRename = "Rename...";
inline constexpr std::string_view SpopupSelectAll = "Select All";
inline constexpr std::string_view SpopupUnselectAll = "Unselect All";
inline constexpr std::string_view SpopupInvertSelection = "Invert Selection";
inline constexpr std::string_view SpopupFileProps = "File Properties...";

// About box and splash.
inline constexpr std::string_view SAboutCaption = "About Vesk";
// The maker's name as the about box shows it, in capitals.
inline constexpr std::string_view SAboutMaker = "ORLUM  SOFTWARE";
inline constexpr std::string_view SAboutProduct = "Vesk";
// One notice broken over two source lines; adjacent literals join into one text with no line
// break.
inline constexpr std::string_view SAboutLegalNotice =
    "Copyright (C) Orlum Software. All rights reserved. This program is protected by copyright law and "
    "international treaties.";
// Initial text of the version line; SAboutVersionFormat below takes two %s, the version first and
// the build second.
inline constexpr std::string_view SAboutVersionInitial = "Version...";
inline constexpr std::string_view SAboutVersionFormat = "Version %s (Build %s)";
// Starts with a space, as SAboutKiloBytes does, so the figure placed after it reads " Memory
// Available: 1234 KB".
inline constexpr std::string_view SAboutMemoryLabel = " Memory Available:";
// The memory figure as text, "0", before any other value is put in its place.
inline constexpr std::string_view SAboutMemoryInitial = "0";
inline constexpr std::string_view SAboutKiloBytes = " KB";
inline constexpr std::string_view SAboutOK = "OK";

// Column texts: what the archive views show in the Method column, by method index.
inline constexpr std::array<std::string_view, 28> SMethodNames = {
    "Unknown",    "Store",      "DeflateN",   "DeflateS", "DeflateF",    "DeflateX", "Deflate64N",
    "Deflate64S", "Deflate64F", "Deflate64X", "BZip2",    "DCL Implode", "PPMd",     "ISO",
    "CAB",        "RAR",        "ACE",        "7zip",     "Arj",         "ARC",      "GZIP",
    "JAR",        "ZOO",        "LHA",        "LZH",      "LZMA",        "WavPack",  "JPEG"};

// Preferences dialog.
inline constexpr std::string_view SPrefCaption = "Preferences";
// Six page titles in tab order; SPrefHelpTopics below holds one topic per page at the same
// position, the last being "PrefOptions" for "Compression Options".
inline constexpr std::array<std::string_view, 6> SPrefPages = {
    "General", "View", "Paths", "System", "Program Locations", "Compression Options"};
// Help topic keys, not shown text: Help on the preferences dialog takes the key at the position of
// the page being shown.
inline constexpr std::array<std::string_view, 6> SPrefHelpTopics = {
    "PrefGeneral", "PrefView", "PrefPaths", "PrefSystem", "PrefLocations", "PrefOptions"};
inline constexpr std::string_view SPrefButtonOK = "OK";
inline constexpr std::string_view SPrefButtonCancel = "Cancel";
inline constexpr std::string_view SPrefButtonHelp = "Help";
// Description text written into the shortcuts the System page makes.
inline constexpr std::string_view SShortcutDescription = "Read and write Zip files using Vesk.";
inline constexpr std::string_view SBrowseCaption = "Browse";
// Programs here are files without an extension, so the filter takes every file.
inline constexpr std::string_view SProgramsFilter = "Programs|*";
// Caption and prompt of the folder browser used by the Paths page's browse buttons.
inline constexpr std::string_view SBrowseFolderCaption = "Browse for Folder";
inline constexpr std::string_view SBrowseFolderText = "Select folder to be used:";
// Group title over the three startup choices below.
inline constexpr std::string_view SStartupAction = "Startup action";
// Three entries in the order of the dialog's three startup radio buttons: none, open dialog, last
// archive.
inline constexpr std::array<std::string_view, 3> SStartupActions = {
    "None", "Automatically show the Open Archive dialog", "Load the last archive"};
// The eight General-page box labels from here to SStoreFiles follow the order of the dialog's
// eight General check boxes.
inline constexpr std::string_view SShowComment = "Show comments when opening zip files";
inline constexpr std::string_view SStayOnTop = "Always have Vesk on top";
inline constexpr std::string_view SUseOEMConversion = "Use OEM conversion for filenames";
inline constexpr std::string_view SExtractCorruptFiles = "Extract corrupted files from zip archives";
inline constexpr std::string_view SSplashScreen = "Show splash screen on startup";
// Names the Trash where the box's own name refers to the Recycle Bin, as the note above the
// options-store text describes.
inline constexpr std::string_view SUseRecBin = "Use the Trash when deleting files from a zip archive";
inline constexpr std::string_view SUseOldLimits = "Force PKZip 2.04 file limitations";
inline constexpr std::string_view SStoreFiles = "Store files that cannot be compressed";
// Ten column names below, one for each of the dialog's ten column boxes, in the same order.
inline constexpr std::string_view SColumns = "Columns";
inline constexpr std::array<std::string_view, 10> SColumnNames = {
    "Name", "Filetype", "Modified", "Size", "Ratio", "Packed", "CRC", "Method", "Attributes", "Path"};
// Caption of the View page's default buttons, shared wording for columns and colours.
inline constexpr std::string_view SSetDefaults = "Set Defaults";
// The four list-view box labels below follow the order full row select, icons, gridlines, lower
// case.
inline constexpr std::string_view SListViewGroup = "ListView";
inline constexpr std::string_view SFullRowSelect = "Full row select";
inline constexpr std::string_view SShowIcons = "Show icons";
inline constexpr std::string_view SShowGridLines = "Show gridlines";
inline constexpr std::string_view SLowerCaseNames = "Use lower case file names";
// Colour labels end with a colon, as labels placed before a control; their order is selection bar,
// list view, sorted column, text.
inline constexpr std::string_view SColorsGroup = "Colors";
inline constexpr std::string_view SColourSelBar = "Selection bar:";
inline constexpr std::string_view SColourListView = "ListView:";
inline constexpr std::string_view SColourSortCol = "Sorted Column:";
inline constexpr std::string_view SColourText = "Text:";
// The entry each colour list offers for choosing any colour; a colour outside the list is shown as
// this entry.
inline constexpr std::string_view SCustomColors = "Custom Colors";
inline constexpr std::string_view SMenuStyle = "Menu style:";
// Four menu styles, offered by position in the menu-style list.
inline constexpr std::array<std::string_view, 4> SMenuStyles = {"Standard", "Flat", "Office 11", "XP Theme"};
// Labels of the Paths page: one temp folder, then add, open and extract, each with a mode list and
// a folder.
inline constexpr std::string_view STempFolder = "Temp folder";
inline constexpr std::string_view SAddMode = "Add mode:";
inline constexpr std::string_view SOpenMode = "Open mode:";
inline constexpr std::string_view SExtractMode = "Extract mode:";
inline constexpr std::string_view SFolder = "Folder:";
// Five modes for each of the add, open and extract lists; the last, "Specified folder", is the one
// that uses the folder typed in the box beside the list.
inline constexpr std::array<std::string_view, 5> SFolderModes = {"Most recently used folder",
                                                                 "Documents folder", "Active archive folder",
                                                                 "System default folder", "Specified folder"};
// Group label over the eighteen association boxes.
inline constexpr std::string_view SAssociateWith = "Associate Vesk with:";
// Eighteen types in the order of the dialog's association boxes; with the Start Menu, Desktop,
// shell-integration, check-associations and dialog-style boxes this gives the System page's 23
// boxes (18 + 5).
inline constexpr std::array<std::string_view, 18> SAssociationBoxes = {
    "ACE", "ARC", "ARJ", "ZIP", "ZIPX", "RAR", "CAB", "LHA", "LZH",
    "TAR", "TGZ", "ZOO", "JAR", "7Z",   "ISO", "BZ2", "UUE", "MZIP"};
// The boxes of the types Vesk cannot open: their tip, and the note under the boxes.
inline constexpr std::string_view SAssociationNotOpenable =
    "Vesk cannot open %s archives, so it cannot be their program.";
// The three named here sit at positions 0, 1 and 11 of SAssociationBoxes; for ACE the tip above
// reads "Vesk cannot open ACE archives, so it cannot be their program."
inline constexpr std::string_view SAssociationsNotOpenableNote =
    "ACE, ARC and ZOO cannot be chosen: Vesk cannot open these archives.";
// Shortcut group: the Start Menu box is labelled as the Applications Menu here.
inline constexpr std::string_view SShortcuts = "Shortcuts";
inline constexpr std::string_view SAddToStartMenu = "Add to Applications Menu";
inline constexpr std::string_view SAddToDesktop = "Add to Desktop";
inline constexpr std::string_view SShellIntegration = "Shell integration";
// Label of the shell-integration box; the button label below opens the context-menu items dialog.
inline constexpr std::string_view SIntegrateShell = "Integrate Vesk into the context menu";
inline constexpr std::string_view SContextMenusButton = "Context menus...";
inline constexpr std::string_view SCheckAssociations = "Check files associations on startup";
inline constexpr std::string_view SForceXPDialogs = "Use Win XP style file dialogs ";
// The shortcut file's name, a desktop entry file; SShortcutLinkName is the name the shortcut
// shows.
inline constexpr std::string_view SShortcutFileName = "Vesk.desktop";
inline constexpr std::string_view SShortcutLinkName = "Vesk";
// The name earlier versions gave their shortcuts: still recognised, and replaced.
inline constexpr std::string_view SLegacyShortcutFileName = "Vesk for Windows.desktop";
// Failure text for the menu shortcut, of the string_view type the dialog's shortcut step takes as
// its failure text.
inline constexpr std::string_view SStartMenuShortcutFailed =
    "Could not add program to Applications Menu. An error was encountered while trying to create shortcut.";
// The desktop counterpart of the text above, shown when that shortcut cannot be made.
inline constexpr std::string_view SDesktopShortcutFailed =
    "Could not add program shortcut to Desktop. An error was encountered while trying to create shortcut.";
// Program Locations page: a viewer path, then the virus scanner's choice, program name and
// parameters.
inline constexpr std::string_view SViewer = "Viewer";
inline constexpr std::string_view SChooseVirusProgram = "Choose virus scan program:";
inline constexpr std::string_view SProgramName = "Program name:";
inline constexpr std::string_view SParameters = "Parameters:";
inline constexpr std::string_view SRunMinimized = "Run minimized";
// Ten entries by position: 0 is "None", 1 "Custom Settings", and 2 to 9 are presets whose program
// and parameters the dialog looks up by the same position.
inline constexpr std::array<std::string_view, 10> SVirusScanners = {"None",
                                                                    "Custom Settings",
                                                                    "McAfee VirusScan",
                                                                    "Norton AntiVirus (NAVW32.EXE)",
                                                                    "Norton AntiVirus (N32SCANW.EXE)",
                                                                    "Kaspersky Anti-Virus",
                                                                    "RAV AntiVirus",
                                                                    "ThunderByte AntiVirus",
                                                                    "NOD32",
                                                                    "Dr Solomon's FindVirus 32"};
inline constexpr std::string_view SCompressionGroup = "Compression";
inline constexpr std::string_view SMethod = "Method:";
// Nine methods; the dialog maps a position to a method byte and a level byte, and a stored pair
// that matches no position gives -1.
inline constexpr std::array<std::string_view, 9> SCompMethods = {"None (Store)",
                                                                 "Normal",
                                                                 "Fast",
                                                                 "Fast (DCL Implode)",
                                                                 "Maximum",
                                                                 "Maximum (PPMd)",
                                                                 "Maximum (BZip2)",
                                                                 "Maximum (Enhanced Deflate)",
                                                                 "Maximum (LZMA)"};
inline constexpr std::string_view SActionLabel = "Action:";
// Three add actions, by position in the action list.
inline constexpr std::array<std::string_view, 3> SActions = {"Add and replace files", "Add and freshen files",
                                                             "Freshen files only"};
inline constexpr std::string_view SSplitSize = "Split size:";
// Fourteen entries: position 0 means no spanning, 1 auto-detect, and 2 to 13 fixed sizes from 360
// KB to 4700 MB.
inline constexpr std::array<std::string_view, 14> SSplitSizes = {
    "No spanning", "Auto-Detect", "360 KB", "720 KB", "1.2 MB", "1.44 MB", "2.88 MB",
    "100 MB",      "200 MB",      "250 MB", "600 MB", "650 MB", "700 MB",  "4700 MB"};
// Eleven compression-page labels from here to SResetArchiveBit, in the order of the dialog's
// eleven compression check boxes.
inline constexpr std::string_view SUseEncryption = "Use encryption";
inline constexpr std::string_view SSignFiles = "Sign files";
inline constexpr std::string_view SUseUTF8 = "Use UTF8 for filenames";
inline constexpr std::string_view SWavCompression = "Enable WAV compression";
inline constexpr std::string_view SJpegCompression = "Enable JPEG compression";
inline constexpr std::string_view SIncludeSubfolders = "Include subfolders";
inline constexpr std::string_view SIncludeSystemFiles = "Include system and hidden files";
inline constexpr std::string_view SSaveFullPath = "Save full path info";
inline constexpr std::string_view SIncludeArchiveSet = "Include only if archive attribute bit is set";
inline constexpr std::string_view SStoreDOSName = "Store DOS filename (8.3)";
inline constexpr std::string_view SResetArchiveBit = "Reset archive attribute";

// Shell-menu items dialog.
inline constexpr std::string_view SContextMenusCaption = "Context menu items";
// Group label over the ten context-menu items listed next.
inline constexpr std::string_view SContextMenusGroup = "File manager context menu items";
// Ten items, each with its own switch in the context-menu items dialog.
inline constexpr std::array<std::string_view, 10> SContextMenuItems = {"Open with Vesk",
                                                                       "Test archive",
                                                                       "Encrypt archive...",
                                                                       "Extract...",
                                                                       "Extract here",
                                                                       "Extract to \"folder\"",
                                                                       "Add to existing zip file...",
                                                                       "Add to new zip file...",
                                                                       "Zip and Email...",
                                                                       "Options"};
// Help key of the context-menu items dialog, a topic name like the keys in SPrefHelpTopics.
inline constexpr std::string_view SContextMenusHelpTopic = "FrmContextMenu";

// Main window: making and converting self-extractors.
inline constexpr std::string_view SMakeSfxAlreadySfx = "Cannot make SFX. The archive is already in the SFX format.";
// Shown when the chosen file is not a self-extractor of this program; no placeholder for its name.
inline constexpr std::string_view SConvertNotSfx =
    "This is not a valid SFX archive. Cannot convert SFX to Zip archive.";
// Asked before an existing file is replaced by the converted archive.
inline constexpr std::string_view SConvertReplaceTarget =
    "The destination file name already exists. Would you like to replace it?";
inline constexpr std::string_view SCancelConvertQuestion =
    "Do you want to cancel converting the self-extracting archive?";
// Both forms take the new archive's name as %s; the long one only breaks the line before "has been
// created".
inline constexpr std::string_view SConvertDone = "ZIP archive \"%s\" has been created and opened.";
inline constexpr std::string_view SConvertDoneLong = "ZIP archive \"%s\"\r\nhas been created and opened.";

// Main window: commands on the archive file, tools and help.
inline constexpr std::string_view SCopyArchiveCaption = "Copy Archive";
// Prompt of the copy folder browser; the move prompt below has the same shape.
inline constexpr std::string_view SCopyArchiveText = "Select folder to copy the archive to:";
inline constexpr std::string_view SMoveArchiveCaption = "Move Archive";
inline constexpr std::string_view SMoveArchiveText = "Select folder to move the archive to:";
// Same wording as SConvertReplaceTarget, a separate constant for the copy and move commands.
inline constexpr std::string_view SReplaceDestination =
    "The destination file name already exists. Would you like to replace it?";
inline constexpr std::string_view SCopyArchiveFailed =
    "Could not copy the current archive. A problem was encountered while attempting to copy.";
inline constexpr std::string_view SMoveArchiveFailed =
    "Could not move the current archive. A problem was encountered while attempting to move.";
// A fixed text with no placeholder, so it gives neither name nor cause.
inline constexpr std::string_view SRenameArchiveFailed =
    "An error ocurred. The archive could not be renamed.";
// A yes/no question asked before the current archive is deleted.
inline constexpr std::string_view SDeleteArchiveQuestion =
    "Are you sure you want to delete the current archive?";
inline constexpr std::string_view SDeleteArchiveFailed =
    "Could not delete the current archive. Make sure that no other program is using the file.";
// The same failures with their cause: "%s" the archive or the target, "%s" the system's
// reason.
inline constexpr std::string_view SCopyArchiveSameFile =
    "Could not copy the current archive. It is already in that folder, and a file cannot be copied "
    "onto itself.";
// The move counterpart of the same-file text above; moving into the folder it is already in is
// refused.
inline constexpr std::string_view SMoveArchiveSameFile =
    "Could not move the current archive. It is already in that folder.";
inline constexpr std::string_view SCopyArchiveFailedBecause =
    "Could not copy the current archive to \"%s\": %s.";
// Two %s: the target first and the system's reason second; the rest tells the user the archive was
// not touched.
inline constexpr std::string_view SMoveArchiveFailedBecause =
    "Could not move the current archive to \"%s\": %s. The archive is still where it was, and no "
    "copy of it was left behind.";
// Three %s in order: the intended name, the system's reason, then the name the moved archive now
// has.
inline constexpr std::string_view SMoveArchiveLeftAt =
    "The current archive was moved, but could not be named \"%s\": %s. It is now \"%s\".";
// Two %s: the archive's path and, in brackets, why it could not be moved to the trash.
inline constexpr std::string_view SDeleteArchiveFailedBecause =
    "Could not delete the current archive \"%s\": it could not be moved to the trash (%s).";
// An archive to open (a favourite, a recent one) that is gone: "%s" its path.
inline constexpr std::string_view SArchiveGone = "Could not open archive. The file no longer exists:\r\n%s";
// Same as SArchiveGone with a further sentence saying the entry was taken off the recent list.
inline constexpr std::string_view SRecentArchiveGone =
    "Could not open archive. The file no longer exists:\r\n%s\r\n\r\nIt was taken off the list of "
    "recent archives.";
// The open archive, checked before a command reads or changes it: "%s" its path.
inline constexpr std::string_view SArchiveReplacedSinceOpened =
    "The archive \"%s\" was replaced by another program after it was opened: what is shown of it is out "
    "of date, and nothing was done.\r\n\r\nOpen it again now?";
// Like the replaced text above, ends in a yes/no question whether to open the archive again.
inline constexpr std::string_view SArchiveChangedSinceOpened =
    "The archive \"%s\" was changed by another program after it was opened: what is shown of it is out "
    "of date, and nothing was done.\r\n\r\nOpen it again now?";
// Unlike the two texts above, no question: once the archive is gone there is nothing to reopen.
inline constexpr std::string_view SArchiveGoneSinceOpened =
    "The archive \"%s\" was moved or deleted by another program after it was opened: nothing was done.";
// Fixed text with no placeholder; the same wording as the two shortcut failures of the preferences
// dialog.
inline constexpr std::string_view SCreateShortcutFailed =
    "Could not create shortcut. An error was encountered while trying to create shortcut.";
// Fixed text with no placeholder; SSendMailHelperFailed carries the helper's name and exit status.
inline constexpr std::string_view SSendMailFailed =
    "Could not send email. Either user canceled action or MAPI error occurred.";
// The desktop's helpers that started but could do nothing: "%s" the helper's name, %d
// its exit status.
inline constexpr std::string_view SSendMailHelperFailed =
    "Could not send email. No mail program could be started: %s ended with exit status %d.";
// One %s, the address that could not be opened.
inline constexpr std::string_view SBrowseFailed = "Could not open \"%s\". No web browser could be started.";
// Three arguments in order: %s the address, %s the helper's name, %d its exit status.
inline constexpr std::string_view SBrowseHelperFailed =
    "Could not open \"%s\". No web browser could be started: %s ended with exit status %d.";
// A close of the main window while an operation runs.
inline constexpr std::string_view SWaitForOperation =
    "Vesk is still working on the archive. Wait until the operation has ended, or stop it with Cancel, "
    "before you close the window.";
// One %s, the folder that could not be opened.
inline constexpr std::string_view SOpenFolderFailed =
    "Could not open the folder \"%s\". No file manager could be started.";
// Three arguments as in SBrowseHelperFailed: the folder, the helper's name, its exit status.
inline constexpr std::string_view SOpenFolderHelperFailed =
    "Could not open the folder \"%s\". No file manager could be started: %s ended with exit status %d.";
// Ends with " - " so the text placed after it is set off from the header words.
inline constexpr std::string_view SUUEncodeHeaderText = "Vesk UUEncoded File - ";
inline constexpr std::string_view SUUEncodeDone = "The archive was successfully UUEncoded.";
inline constexpr std::string_view SNoVirusScanner =
    "No virus scanner is configured. Cannot perform virus scan operation.";
inline constexpr std::string_view SVirusScannerNotFound =
    "Could not find virus scanner. Cannot perform virus scan operation.";
inline constexpr std::string_view STempFolderFailed = "Could not create temporary folder.";
// Uses "\r\r" between paragraphs; the three texts below also start with "\r\r", so put after this
// one each begins its own paragraph.
inline constexpr std::string_view SVirusScanComplete =
    "The virus scanning process has been completed. Your virus scanner should have reported whether any "
    "viruses were detected or not.\r\rIf unsure, then run the scan again and check the status or virus "
    "report "
    "produced by your scanner";
inline constexpr std::string_view SVirusScanNotRun =
    "The extraction of the archive was cancelled or aborted, so the archive was not scanned for viruses.";
// After the paragraph break, "\r" and then %s, the files that could not be extracted.
inline constexpr std::string_view SVirusScanLeftOut =
    "\r\rThese files of the archive could not be extracted and were not scanned:\r%s";
inline constexpr std::string_view SVirusScanIncomplete =
    "\r\rNot every file of the archive could be extracted: the scan did not cover them all.";
// This and the next two texts have no question; SInstallLeftOut starts with "\r\r" to follow one
// of them.
inline constexpr std::string_view SInstallNotRun =
    "The extraction of the archive was cancelled or aborted, so no setup program was run.";
inline constexpr std::string_view SInstallIncomplete =
    "Not every file of the archive could be extracted, so no setup program was run.";
inline constexpr std::string_view SInstallLeftOut = "\r\rThese files could not be extracted:\r%s";
inline constexpr std::string_view SInstallCaption = "Install software";
// "\r\n" breaks the text into three lines: what was done, the question, and the note about
// minimising.
inline constexpr std::string_view SInstallQuestion =
    "The files in the archive have been extracted to a temporary folder.\r\nDo you want to proceed with "
    "running the setup or install program?\r\nIf you choose to proceed, Vesk will be minimised temporarily.";
// Fixed text with no placeholder, shown when no setup program is found among the extracted files.
inline constexpr std::string_view SInstallerNotFound = "Could not locate the setup or installation program.";
inline constexpr std::string_view SInstallFinished =
    "The setup program has finished running. Click on the OK button to return to Vesk.";
inline constexpr std::string_view SCertStoreNotLoaded = "The certificate store could not be loaded.";
// A yes/no question, asked before the options are put back to their installed values.
inline constexpr std::string_view SSetDefaultsQuestion =
    "Do you want to restore the program to default options as originally installed?";
// Help topic keys, not shown text, like SContextMenusHelpTopic.
inline constexpr std::string_view SHelpTopicFAQ = "FrequentlyAskedQuestions";
inline constexpr std::string_view SHelpTopicLicense = "EndUserLicenseAgreement";
inline constexpr std::string_view SHelpTopicTutorial = "BriefTutorial";
// "\r\n" breaks fall inside sentences, fixing where each line ends rather than leaving it to the
// message box.
inline constexpr std::string_view SOpenExecutableWarning =
    "Warning! You are about to open or run an executable file. Executable files may contain \r\nviruses or "
    "other malicious program code that could infect your computer. You should only \r\nopen this file if you "
    "received it from a trusted source or are quite sure that it is safe to do \r\nso.\r\n\r\nDo you still "
    "want to open this file?";
// Fixed text with no placeholder, shown when no item of the archive is left unencrypted.
inline constexpr std::string_view SAllItemsEncrypted =
    "All the files in the archive have already been encrypted.";
// The maker's web pages: the home page (also named in UU-encoded files) and the page
// that tells which version is the latest.
inline constexpr std::string_view SMakerWebAddress = "https://www.orlum.com/vesk/";
inline constexpr std::string_view SUpdateWebAddress = "https://www.orlum.com/vesk/update/";

// Creating archives and adding to them.
inline constexpr std::string_view SNewArchiveTitle = "New Archive";
// Two pairs, zip and cab, where SNewZipFilter below keeps only the zip pair.
inline constexpr std::string_view SNewArchiveFilter = "Zip file|*.zip;*.zipx|Cab file|*.cab";
inline constexpr std::string_view SNewZipFilter = "Zip file|*.zip;*.zipx";
inline constexpr std::string_view SNewZipDefaultExt = "zip";
inline constexpr std::string_view SNewAudioZipTitle = "New Audio Zip file";
// The audio zip filter also takes ".zip" and ".zipx", while its default extension is "mzip",
// without a dot.
inline constexpr std::string_view SNewAudioZipFilter = "Audio Zip file|*.mzip;*.zip;*.zipx";
inline constexpr std::string_view SNewAudioZipDefaultExt = "mzip";

} // namespace vesk
