#include "qelGlobal.h"

#include "PCCertificate.h"
#include "inifile/IniFiles.h"
#include "qelMainDM.h"
#include "qelUtil.h"
#include "rtl/CodePage.h"
#include "rtl/SecureString.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <unistd.h>

namespace vesk {

// The record the option routines usually fill; InitializeGlobals resets it to a value-initialised
// TOptions, not to the defaults SetDefaultOptions gives.
TOptions ProgramOptions;
std::uint8_t BusyFlag = 0;
TWindowHandle MainWindowHandle = nullptr;
std::string ProgramFolder;
std::string WindowsFolder;
std::string SettingsFolder;
std::string LastArchiveFolder;
std::string ShellExtensionFileName;
// Filled by LoadCertificateFile; its Store stays open until the next load of the same file or
// FinalizeGlobals, and MasterKeyCertLoaded is true only when every field was read.
TPersonalCertRec MasterKeyCert;
TPersonalCertRec PersonalCert;
bool MasterKeyCertLoaded = false;
bool PersonalCertLoaded = false;
TfrmExtract* ExtractFormGlobal = nullptr;
std::string ApplicationTitle;

namespace {

// Section names in the options store; each Load routine reads and its Save partner writes the same
// section.
constexpr const char* SecListView = "ListView";
constexpr const char* SecVesk = "Vesk";
constexpr const char* SecDirectories = "Directories";
constexpr const char* SecMRUFiles = "MRUFiles";
constexpr const char* SecFavorites = "Favorites";
constexpr const char* SecPrograms = "Programs";
constexpr const char* SecShellExts = "ShellExts";

// Fallbacks ReadNumber uses for the four ListView colour keys in LoadListViewOptions;
// SetDefaultOptions takes its colours from named constants instead.
constexpr TColor DefaultSelBar = -16777214;
constexpr TColor DefaultSortCol = 16250871;
constexpr TColor DefaultListView = -16777211;
constexpr TColor DefaultText = -16777208;

// Lowers ASCII letters only; bytes of UTF-8 sequences pass unchanged, so non-ASCII names compare
// case-sensitively.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares case-insensitively by unsigned byte and returns -1, 0 or 1; when one string is a prefix
// of the other the shorter sorts first, e.g. "abc" against "ABCD" gives -1.
int CompareText(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(LowerAscii(a[i]));
        const auto cb = static_cast<unsigned char>(LowerAscii(b[i]));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Strips spaces only, not tabs; "  12 " becomes "12", and an empty or all-space string gives an
// empty string.
std::string TrimBlanks(const std::string& s) {
    const std::size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Every store helper goes through this, so use before dmMain exists throws instead of
// dereferencing null.
TdmMain& Store() {
    if (dmMain == nullptr) {
        throw Exception("The options store is not open");
    }
    return *dmMain;
}

// True with the value's text when the store holds one that reads as text; false when
// it is missing or of another kind, which callers treat alike.
bool ReadText(const char* Section, const char* Name, std::string& Text) {
    TdmMain& s = Store();
    if (!s.ValueExists(Section, Name)) {
        return false;
    }
    // A value the store cannot return as text throws EConvertError here, which is treated as a
    // missing value.
    try {
        Text = s.ReadString(Section, Name, "");
    } catch (const EConvertError&) {
        return false;
    }
    return true;
}

// "Number as text": a value that does not convert gives the key's default.
std::int32_t ReadNumber(const char* Section, const char* Name, std::int32_t Default, bool Trim = false) {
    std::string text;
    if (!ReadText(Section, Name, text)) {
        return Default;
    }
    std::int32_t v = 0;
    // With Trim, surrounding spaces are removed before conversion; the result is Default whenever
    // TryStrToInt reports failure.
    return TryStrToInt(Trim ? TrimBlanks(text) : text, v) ? v : Default;
}

// Keeps only the low byte: a stored 300 reads as 44 (300 - 256) and -1 reads as 255; the default
// is masked the same way.
std::uint8_t ReadByte(const char* Section, const char* Name, std::int32_t Default, bool Trim = false) {
    return static_cast<std::uint8_t>(ReadNumber(Section, Name, Default, Trim) & 0xFF);
}

// "Flag as text": exactly "0" is false.
bool ReadFlag(const char* Section, const char* Name, bool Default) {
    std::string text;
    // Any other text, an empty value included, reads as true.
    return ReadText(Section, Name, text) ? text != "0" : Default;
}

// Text kept as written, with no path escaping, for values such as VirusParams.
std::string ReadPlain(const char* Section, const char* Name, const std::string& Default) {
    std::string text;
    return ReadText(Section, Name, text) ? text : Default;
}

// A path kept in the options file: the file is UTF-8 text (a line that is not is read as an
// older editor's Windows-1252), so a path that is not UTF-8 is kept in its escaped form. A
// section holds its paths so only when it bears EscapedPathsKey: an older version wrote
// them as plain text, in which a "\xHH" is that text itself (a file may be named so).
constexpr const char* EscapedPathsKey = "EscapedPaths";

// The mark counts only when it reads as exactly 1; any other value or its absence means the
// section's paths are plain text.
bool SectionEscapesPaths(const char* Section) {
    return Store().ReadInteger(Section, EscapedPathsKey, 0) == 1;
}

std::string ReadPath(const char* Section, const char* Name, const std::string& Default) {
    std::string text;
    if (!ReadText(Section, Name, text)) {
        return Default;
    }
    // ShownToPath undoes the escaping PathToShown applies when writing.
    return SectionEscapesPaths(Section) ? ShownToPath(text) : text;
}

// Writes Path escaped; the section's mark must be set, or be set before it is read again.
void WritePath(const std::string& Section, const std::string& Name, const std::string& Path) {
    // Sets no mark itself; each Save routine calls MarkEscapedPaths before its first WritePath.
    Store().WriteString(Section, Name, PathToShown(Path));
}

// Sets the section's mark, first writing the paths of Names that an older version left in
// it anew in the escaped form, so that each keeps its meaning.
void MarkEscapedPaths(const char* Section, std::initializer_list<const char*> Names) {
    // A section already marked is left alone, so calling this on every save never escapes a stored
    // path a second time.
    if (SectionEscapesPaths(Section)) {
        return;
    }
    TdmMain& s = Store();
    for (const char* name : Names) {
        std::string text;
        // Only values present and readable as text are rewritten; the old plain text is escaped as
        // it stands, so a literal "\xHH" in it stays literal after loading.
        if (ReadText(Section, name, text)) {
            s.WriteString(Section, name, PathToShown(text));
        }
    }
    s.WriteInteger(Section, EscapedPathsKey, 1);
}

// A missing key or a value outside 0..4 gives 0, e.g. a stored 7 reads as mode 0.
std::int32_t ReadMode(const char* Name) {
    TdmMain& s = Store();
    const std::int32_t v = s.ValueExists(SecDirectories, Name) ? s.ReadInteger(SecDirectories, Name, 0) : 0;
    return (v >= 0 && v <= 4) ? v : 0;
}

// Written as decimal text so that ReadNumber, which reads text, can convert it back; the 64-bit
// parameter carries negative colour values unchanged.
void WriteNumber(const char* Section, const char* Name, std::int64_t Value) {
    Store().WriteString(Section, Name, std::to_string(Value));
}

// Writes "1" or "0", the forms ReadFlag reads back.
void WriteFlag(const char* Section, const char* Name, bool Value) {
    Store().WriteString(Section, Name, Value ? "1" : "0");
}

// Turns any std::exception from Body into false; writes Body made before throwing are not undone,
// and exceptions of other types propagate.
template <typename F> bool Guarded(F&& Body) {
    try {
        Body();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Only these two modes keep a folder in the store; LoadDirectoryOptions derives the others at load
// time.
bool RemembersFolder(std::int32_t Mode) {
    return Mode == fldMostRecent || Mode == fldSpecified;
}

// One boolean option: its key, the TOptions member it fills, and the value used when the key is
// missing.
struct TBoolKey {
    const char* Name;
    bool TOptions::*Field;
    bool Default;
};

// Each table drives both LoadBools and SaveBools, so an entry is read and written under the same
// key.
const TBoolKey ListViewBools[] = {
    {"FullRowSelect", &TOptions::FullRowSelect, false},
    {"ShowGridLines", &TOptions::ShowGridLines, false},
    {"ShowIcons", &TOptions::ShowIcons, false},
    {"LowerCaseNames", &TOptions::LowerCaseNames, false},
    {"FlatScrollBars", &TOptions::FlatScrollBars, false},
    {"FlatHeaderStyle", &TOptions::FlatHeaderStyle, false},
};

const TBoolKey AddDialogBools[] = {
    {"UseEncryption", &TOptions::UseEncryption, false},
    {"IncludeSubfolders", &TOptions::IncludeSubfolders, false},
    {"IncludeSystemFiles", &TOptions::IncludeSystemFiles, false},
    {"SaveFullPath", &TOptions::SaveFullPath, false},
    {"StoreDOSName", &TOptions::StoreDOSName, false},
    {"IncludeArchiveSet", &TOptions::IncludeArchiveSet, false},
    {"ResetArchiveBit", &TOptions::ResetArchiveBit, false},
    {"WavCompression", &TOptions::WavCompression, true},
    {"JpegCompression", &TOptions::JpegCompression, true},
    {"UseUTF8", &TOptions::UseUTF8, true},
    {"SignFiles", &TOptions::SignFiles, false},
};

const TBoolKey GeneralBools[] = {
    {"StayOnTop", &TOptions::StayOnTop, false},
    {"UseOEMConversion", &TOptions::UseOEMConversion, true},
    {"ExtractCorruptFiles", &TOptions::ExtractCorruptFiles, false},
    {"UseOldLimits", &TOptions::UseOldLimits, false},
    {"SplashScreen", &TOptions::SplashScreen, true},
    {"ShowWarning", &TOptions::ShowWarning, true},
    {"UseRecBin", &TOptions::UseRecBin, false},
    {"StoreFiles", &TOptions::StoreFiles, true},
    {"ForceXPDialogs", &TOptions::ForceXPDialogs, false},
};

// SetDefaultOptions sets every member named here to true; the key "Options" maps to OptionsItem.
const TBoolKey ShellExtBools[] = {
    {"UseShellExts", &TOptions::UseShellExts, true},
    {"OpenVesk", &TOptions::OpenVesk, true},
    {"TestArchive", &TOptions::TestArchive, true},
    {"EncryptArchive", &TOptions::EncryptArchive, true},
    {"ExtractFiles", &TOptions::ExtractFiles, true},
    {"ExtractHere", &TOptions::ExtractHere, true},
    {"ExtractTo", &TOptions::ExtractTo, true},
    {"AddExisting", &TOptions::AddExisting, true},
    {"AddNew", &TOptions::AddNew, true},
    {"ZipEmail", &TOptions::ZipEmail, true},
    {"Options", &TOptions::OptionsItem, true},
};

// Reads through ReadOptionBool, that is the store's ReadBool, not ReadFlag's "0"-is-false text
// rule.
template <std::size_t N> void LoadBools(const char* Section, TOptions& Options, const TBoolKey (&Keys)[N]) {
    for (const auto& k : Keys) {
        ReadOptionBool(Section, k.Name, Options.*k.Field, k.Default);
    }
}

template <std::size_t N>
void SaveBools(const char* Section, const TOptions& Options, const TBoolKey (&Keys)[N]) {
    for (const auto& k : Keys) {
        WriteOptionBool(Section, k.Name, Options.*k.Field);
    }
}

} // namespace

// --- Lists ---------------------------------------------------------------------------

std::size_t TFavoritesList::Add(const std::string& S) {
    // Binary search in the case-insensitive order keeps FItems sorted; with {"a.zip", "c.zip"},
    // Add("B.zip") inserts at 1, while Add("A.ZIP") returns 0 and keeps the stored spelling.
    const auto it =
        std::lower_bound(FItems.begin(), FItems.end(), S,
                         [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    if (it != FItems.end() && CompareText(*it, S) == 0) {
        return static_cast<std::size_t>(it - FItems.begin());
    }
    return static_cast<std::size_t>(FItems.insert(it, S) - FItems.begin());
}

// Linear search with the same case rule as Add; -1 when no entry matches.
int TFavoritesList::IndexOf(const std::string& S) const {
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        if (CompareText(FItems[i], S) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TFavoritesList CreateFavoritesList() {
    return TFavoritesList{};
}

// Removes exact, case-sensitive matches, puts FileName first and trims to MaxRecentFiles; adding y
// to [x, y, z] gives [y, x, z].
void AddToRecentList(std::vector<std::string>& List, const std::string& FileName) {
    std::erase(List, FileName);
    List.insert(List.begin(), FileName);
    if (List.size() > MaxRecentFiles) {
        List.resize(MaxRecentFiles);
    }
}

// --- Globals and defaults --------------------------------------------------------------

void InitializeGlobals() {
    ProgramFolder = GetProgramFolder();
    WindowsFolder = GetWindowsFolder();
    // The settings file and both certificate files are looked up in this folder.
    SettingsFolder = GetAppDataFolder() + "/Vesk";
    BusyFlag = 0;
    ProgramOptions = TOptions{};
    MainWindowHandle = nullptr;
    // IsWow64 decides which shell extension file name the rest of the program uses.
    ShellExtensionFileName = IsWow64() ? "veskshell64.so" : "veskshell.so";
}

// --- Certificates opened at start-up ----------------------------------------------

namespace {

// The values the certificate files have always been made with; a setting replaces them.
constexpr std::string_view DefaultMasterKeyPassword = "qT58wrKZpe3u#nBX6";
constexpr std::string_view DefaultPersonalPassword = "brelun73";
// The self-extractor container's password; the build packs the container with it.
constexpr std::string_view DefaultSfxPassword = "vK7sfx-Qm4e#92Lw";

// Returns the key's value from the settings file, or Default when the key is absent or opening or
// reading the file throws.
std::string SettingOrDefault(std::string_view Section, std::string_view Key, std::string_view Default) {
    // Read straight from the settings file: the options store does not exist yet at
    // this point of start-up, and reading must not create the settings folder.
    try {
        const TIniFile ini(SettingsFolder + "/" + std::string(SettingsFileName));
        return ini.ReadString(std::string(Section), std::string(Key), std::string(Default));
    } catch (const std::exception&) {
        return std::string(Default);
    }
}

// Clears the handle after closing, so a second call on the same handle does nothing.
void CloseStore(TCertStoreHandle& Store) {
    if (Store != nullptr) {
        CertCloseStore(Store, 0);
        Store = nullptr;
    }
}

// One routine for both PKCS #12 files.
void LoadCertificateFile(std::string_view FileName, const std::string& Password, TPersonalCertRec& Rec,
                         bool& Loaded, TCertStoreHandle& Published) {
    // Loaded goes false and the old store is closed before anything is read, so a failed load
    // never leaves an earlier certificate marked as loaded.
    Loaded = false;
    // Published equals Rec.Store only after a successful load; clearing it before CloseStore keeps
    // it from naming a closed store.
    if (Published == Rec.Store) {
        Published = nullptr;
    }
    CloseStore(Rec.Store);
    Rec = TPersonalCertRec{};

    const std::string path = SettingsFolder + "/" + std::string(FileName);
    // A missing file quietly means no certificate.
    if (!FileExists(path)) {
        return;
    }
    std::vector<std::uint8_t> blob;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return; // unreadable: no certificate, the program goes on
        }
        // Reading to the end sets eof and fail as a matter of course; only bad() marks a read
        // error.
        blob.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            return;
        }
    }
    CRYPT_DATA_BLOB data;
    data.cbData = static_cast<std::uint32_t>(blob.size());
    data.pbData = blob.data();
    // The private key stays with this in-memory store and is not persisted.
    Rec.Store = PFXImportCertStore(data, Password, PKCS12_NO_PERSIST_KEY);
    // Runs before the null check, so the bytes are overwritten whether or not the import
    // succeeded.
    std::fill(blob.begin(), blob.end(), 0); // the blob holds the encrypted private key
    if (Rec.Store == nullptr) {
        return;
    }
    // Takes the first certificate the search finds; a file holding several yields only that one.
    const PCCERT_CONTEXT context = CertFindCertificateInStore(
        Rec.Store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
    if (context == nullptr) {
        return;
    }
    Rec.Context = context;
    TPCCertificate cert;
    cert.SetHandle(context); // takes over the reference the search returned
    try {
        Rec.SubjectName = cert.SubjectName();
        Rec.ValidFrom = cert.ValidFrom();
        Rec.ValidTo = cert.ValidTo();
        Rec.Thumbprint = cert.Thumbprint();
    } catch (const std::exception&) {
        // A certificate whose fields cannot be read counts as not loaded.
        return;
    }
    // Published and Loaded are set only after all four fields were read.
    Published = Rec.Store;
    Loaded = true;
    // The component lets the reference go; the context stays valid while its store is open.
    cert.SetHandle(nullptr);
}

} // namespace

// Each call reads the settings file again, so a changed setting takes effect on the next load.
std::string MasterKeyCertificatePassword() {
    return SettingOrDefault(CertificateSection, MasterKeyPasswordKey, DefaultMasterKeyPassword);
}

std::string PersonalCertificatePassword() {
    return SettingOrDefault(CertificateSection, PersonalPasswordKey, DefaultPersonalPassword);
}

std::string SfxContainerPassword() {
    return SettingOrDefault(SfxSection, SfxContainerPasswordKey, DefaultSfxPassword);
}

// The built-in value, whatever the setting holds.
std::string_view DefaultSfxContainerPassword() {
    return DefaultSfxPassword;
}

void LoadMasterKeyCertificate(const std::string& Password) {
    LoadCertificateFile(MasterKeyCertFileName, Password, MasterKeyCert, MasterKeyCertLoaded, MasterKeyStore);
}

void LoadPersonalCertificate(const std::string& Password) {
    LoadCertificateFile(PersonalCertFileName, Password, PersonalCert, PersonalCertLoaded, PersonalStore);
}

// Closes any earlier store first; a missing file leaves MakerRootStore null, otherwise the file in
// the program folder is opened read-only.
void OpenMakerCertStore() {
    CloseStore(MakerRootStore);
    const std::string path = IncludeTrailingPathDelimiter(ProgramFolder) + std::string(MakerCertFileName);
    if (FileExists(path)) {
        MakerRootStore = CertOpenStore(CERT_STORE_PROV_FILENAME, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                       CERT_STORE_READONLY_FLAG, path);
    }
}

void LoadStartupCertificates() {
    // Each password is wiped before the next is read, so only one is held at a time.
    std::string password = MasterKeyCertificatePassword();
    LoadMasterKeyCertificate(password);
    WipeString(password);
    password = PersonalCertificatePassword();
    LoadPersonalCertificate(password);
    WipeString(password);
    OpenMakerCertStore();
}

// Closes the stores through the records, then clears the published handles that pointed at them
// and both loaded flags.
void FinalizeGlobals() {
    ProgramOptions.Favorites.Clear();
    ProgramOptions.MRUFiles.clear();
    CloseStore(MasterKeyCert.Store);
    CloseStore(PersonalCert.Store);
    CloseStore(MakerRootStore);
    MasterKeyCert = TPersonalCertRec{};
    PersonalCert = TPersonalCertRec{};
    MasterKeyStore = nullptr;
    PersonalStore = nullptr;
    MasterKeyCertLoaded = false;
    PersonalCertLoaded = false;
}

// The table index is clamped but Index keeps the position: DefaultColumn(12) gets position 9's
// width 100 and Index 12.
TColumnRec DefaultColumn(int Position) {
    static constexpr std::uint16_t Widths[10] = {150, 100, 100, 50, 50, 50, 60, 50, 50, 100};
    static constexpr char Aligns[10] = {'L', 'L', 'L', 'R', 'R', 'R', 'L', 'L', 'L', 'L'};
    static constexpr bool Shown[10] = {true, true, true, true, true, false, false, true, false, true};
    const int i = std::clamp(Position, 0, 9);
    return TColumnRec{Shown[i], static_cast<std::uint8_t>(Position), Widths[i], std::string(1, Aligns[i])};
}

void SetDefaultColumns(TOptions& Options) {
    for (int i = 0; i < 10; ++i) {
        Options.Columns[static_cast<std::size_t>(i)] = DefaultColumn(i);
    }
}

// Gives "Index,Align,Width,T|F"; index 3, align "R", width 50, visible gives "3,R,50,T".
std::string ColumnRecToStr(const TColumnRec& Column) {
    return std::to_string(Column.Index) + "," + Column.Align + "," + std::to_string(Column.Width) + "," +
           (Column.Visible ? "T" : "F");
}

// Splits at every comma, keeping empty fields: "3,R,50,T" gives four parts and "3,R,50" three,
// which throws.
TColumnRec StrToColumnRec(const std::string& Text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = Text.find(',', start);
        parts.push_back(Text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    if (parts.size() != 4) {
        throw EConvertError(Format("'%s' is not a column setting", {Text}));
    }
    std::int32_t index = 0, width = 0;
    // Only index and width are trimmed; alignment and visibility are taken as written, so " T"
    // reads as hidden.
    if (!TryStrToInt(TrimBlanks(parts[0]), index) || !TryStrToInt(TrimBlanks(parts[2]), width)) {
        throw EConvertError(Format("'%s' is not a column setting", {Text}));
    }
    TColumnRec c;
    // Values are masked, not checked: index 260 becomes 4 and width 70000 becomes 4464 (70000 -
    // 65536).
    c.Index = static_cast<std::uint8_t>(index & 0xFF);
    c.Align = parts[1];
    c.Width = static_cast<std::uint16_t>(width & 0xFFFF);
    c.Visible = parts[3] == "T";
    return c;
}

// Tries the editor names in order and returns the first executable one; otherwise returns
// xdg-open's path unchecked. Names are appended directly, so the folder must end in a separator.
std::string DefaultViewerProgram() {
    // Falls back to asking the system when InitializeGlobals has not yet filled WindowsFolder.
    const std::string folder = WindowsFolder.empty() ? GetWindowsFolder() : WindowsFolder;
    for (const char* editor : {"gnome-text-editor", "gedit", "kwrite", "kate", "mousepad", "pluma", "xed",
                               "featherpad", "leafpad"}) {
        const std::string path = folder + editor;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return folder + "xdg-open";
}

// Starts from a value-initialised TOptions, sets the defaults that differ from it, and takes the
// open, add and extract folders from the current directory.
void SetDefaultOptions(TOptions& Options) {
    Options = TOptions{};
    Options.Favorites = CreateFavoritesList();
    Options.ShowAddDlg = true;
    SetDefaultColumns(Options);
    Options.PasswordMask = true;
    Options.ZipDir = LongPathForm(GetCurrentDir());
    Options.AddDir = Options.ZipDir;
    Options.ExtractDir = Options.ZipDir;
    Options.TempDir = LongPathForm(GetSystemTempFolder());
    Options.ColourSelBar = clActiveCaption;
    Options.ColourSortCol = SortColumnColour;
    Options.ColourListView = clWindow;
    Options.ColourText = clWindowText;
    Options.Viewer = DefaultViewerProgram();
    for (const auto& k : ShellExtBools) {
        Options.*k.Field = true;
    }
    Options.CheckAssociations = true;
    Options.UseOEMConversion = true;
    Options.SplashScreen = true;
    Options.WavCompression = true;
    Options.JpegCompression = true;
    Options.UseUTF8 = true;
    Options.StoreFiles = true;
    Options.ForceXPDialogs = false;
}

// --- Store access ----------------------------------------------------------------------

void ReadOptionBool(const std::string& Section, const std::string& Name, bool& Field, bool Default) {
    // A missing key gives Default without calling ReadBool at all.
    TdmMain& s = Store();
    Field = s.ValueExists(Section, Name) ? s.ReadBool(Section, Name, Default) : Default;
}

void WriteOptionBool(const std::string& Section, const std::string& Name, bool Value) {
    Store().WriteBool(Section, Name, Value);
}

bool LoadListViewOptions(TOptions& Options) {
    return Guarded([&] {
        TdmMain& s = Store();
        for (int i = 0; i < 10; ++i) {
            const std::string key = "Col_" + std::to_string(i);
            auto& column = Options.Columns[static_cast<std::size_t>(i)];
            // Each position starts from its default, so a missing or malformed Col_i changes only
            // that position.
            column = DefaultColumn(i);
            std::string text;
            if (ReadText(SecListView, key.c_str(), text)) {
                try {
                    column = StrToColumnRec(text);
                } catch (const EConvertError&) {
                    // keeps the position's default
                }
            }
        }
        ReadOptionBool(SecListView, "ColFlag", Options.ColFlag, false);
        // Without ColFlag the columns were stored as Col_1 .. Col_9 without the
        // Method column: shift them into place and give Method its default.
        if (s.ValueExists(SecListView, "Col_1") && !Options.ColFlag) {
            // Copies positions 1..7 down to 0..6; positions 8 and 9 keep what was read for them.
            for (std::size_t k = 0; k <= 6; ++k) {
                Options.Columns[k] = Options.Columns[k + 1];
            }
            Options.Columns[7] = DefaultColumn(7);
        }
        LoadBools(SecListView, Options, ListViewBools);
        // MenuStyle defaults to 1, the other ListView numbers to the constants above.
        Options.MenuStyle = ReadByte(SecListView, "MenuStyle", 1, true);
        Options.ColourSelBar = ReadNumber(SecListView, "ColourSelBar", DefaultSelBar, true);
        Options.ColourSortCol = ReadNumber(SecListView, "ColourSortCol", DefaultSortCol, true);
        Options.ColourListView = ReadNumber(SecListView, "ColourListView", DefaultListView, true);
        Options.ColourText = ReadNumber(SecListView, "ColourText", DefaultText, true);
    });
}

bool SaveListViewOptions(TOptions& Options) {
    return Guarded([&] {
        // Sets ColFlag in the record and the store, so the next load does not apply the old-layout
        // shift to the Col_0..Col_9 written below.
        Options.ColFlag = true;
        WriteOptionBool(SecListView, "ColFlag", true);
        for (int i = 0; i < 10; ++i) {
            Store().WriteString(SecListView, "Col_" + std::to_string(i),
                                ColumnRecToStr(Options.Columns[static_cast<std::size_t>(i)]));
        }
        SaveBools(SecListView, Options, ListViewBools);
        WriteNumber(SecListView, "MenuStyle", Options.MenuStyle);
        WriteNumber(SecListView, "ColourSelBar", Options.ColourSelBar);
        WriteNumber(SecListView, "ColourSortCol", Options.ColourSortCol);
        WriteNumber(SecListView, "ColourListView", Options.ColourListView);
        WriteNumber(SecListView, "ColourText", Options.ColourText);
    });
}

bool LoadCompressionOptions(TOptions& Options) {
    return Guarded([&] {
        // Keys read with ReadFlag here are written with WriteFlag in SaveCompressionOptions, and
        // CheckAssociations goes through ReadOptionBool and WriteOptionBool on both sides.
        Options.PasswordMask = ReadFlag(SecVesk, "PasswordMask", true);
        Options.EncryptionType = ReadByte(SecVesk, "EncryptionType", 0);
        Options.EncryptionMethod = ReadByte(SecVesk, "EncryptionMethod", 0);
        Options.Action = ReadByte(SecVesk, "Action", 0);
        Options.CompLevel = ReadByte(SecVesk, "CompLevel", 0);
        Options.CompMethod = ReadByte(SecVesk, "CompMethod", 0);
        Options.Spanning = ReadByte(SecVesk, "Spanning", 0);
        LoadBools(SecVesk, Options, AddDialogBools);
        Options.ShowComment = ReadFlag(SecVesk, "ShowComment", false);
        Options.ShowAddDlg = ReadFlag(SecVesk, "ShowAddDlg", true);
        Options.ViewOption = ReadNumber(SecVesk, "ViewOption", 0);
        ReadOptionBool(SecVesk, "CheckAssociations", Options.CheckAssociations, true);
        Options.StartupAction = ReadByte(SecVesk, "StartupAction", 0);
        LoadBools(SecVesk, Options, GeneralBools);
    });
}

bool SaveCompressionOptions(TOptions& Options) {
    return Guarded([&] {
        WriteFlag(SecVesk, "PasswordMask", Options.PasswordMask);
        WriteNumber(SecVesk, "EncryptionType", Options.EncryptionType);
        WriteNumber(SecVesk, "EncryptionMethod", Options.EncryptionMethod);
        WriteNumber(SecVesk, "CompLevel", Options.CompLevel);
        WriteNumber(SecVesk, "Action", Options.Action);
        WriteNumber(SecVesk, "CompMethod", Options.CompMethod);
        WriteNumber(SecVesk, "Spanning", Options.Spanning);
        SaveBools(SecVesk, Options, AddDialogBools);
        WriteFlag(SecVesk, "ShowComment", Options.ShowComment);
        WriteFlag(SecVesk, "ShowAddDlg", Options.ShowAddDlg);
        WriteNumber(SecVesk, "ViewOption", Options.ViewOption);
        WriteOptionBool(SecVesk, "CheckAssociations", Options.CheckAssociations);
        WriteNumber(SecVesk, "StartupAction", Options.StartupAction);
        SaveBools(SecVesk, Options, GeneralBools);
    });
}

bool LoadDirectoryOptions(TOptions& Options) {
    return Guarded([&] {
        // The modes are read first because each folder below depends on its mode.
        Options.AddMode = ReadMode("AddMode");
        Options.OpenMode = ReadMode("OpenMode");
        Options.ExtractMode = ReadMode("ExtractMode");
        const std::string current = GetCurrentDir();
        // Modes not named in the switch read the stored path, with the current directory as its
        // default.
        const auto folderFor = [&](const char* Name, std::int32_t Mode) {
            switch (Mode) {
            case fldDocuments:
                return GetDocumentsFolder();
            case fldActiveArchive:
            case fldSystemDefault:
                return current;
            default:
                return ReadPath(SecDirectories, Name, current);
            }
        };
        Options.ZipDir = folderFor("ZipDir", Options.OpenMode);
        // A folder that no longer exists falls back to the current directory; the extract folder
        // below falls back to the system temp folder instead.
        if (!DirectoryExists(Options.ZipDir)) {
            Options.ZipDir = current;
        }
        Options.AddDir = folderFor("AddDir", Options.AddMode);
        if (!DirectoryExists(Options.AddDir)) {
            Options.AddDir = current;
        }
        Options.ExtractDir = folderFor("ExtractDir", Options.ExtractMode);
        if (!DirectoryExists(Options.ExtractDir)) {
            Options.ExtractDir = LongPathForm(GetSystemTempFolder());
        }
        // TempDir is not checked for existence.
        Options.TempDir = ReadPath(SecDirectories, "TempDir", GetSystemTempFolder());
        Options.AddDir = LongPathForm(Options.AddDir);
        Options.ExtractDir = LongPathForm(Options.ExtractDir);
        Options.ZipDir = LongPathForm(Options.ZipDir);
        Options.TempDir = LongPathForm(Options.TempDir);
    });
}

bool SaveDirectoryOptions(TOptions& Options) {
    return Guarded([&] {
        TdmMain& s = Store();
        s.WriteInteger(SecDirectories, "AddMode", Options.AddMode);
        s.WriteInteger(SecDirectories, "OpenMode", Options.OpenMode);
        s.WriteInteger(SecDirectories, "ExtractMode", Options.ExtractMode);
        // A folder not written below keeps the value an older version may have left.
        MarkEscapedPaths(SecDirectories, {"ZipDir", "AddDir", "ExtractDir", "TempDir"});
        // Folders for modes that do not remember one are not written, so what the store holds for
        // them stays.
        if (RemembersFolder(Options.OpenMode)) {
            WritePath(SecDirectories, "ZipDir", LongPathForm(Options.ZipDir));
        }
        if (RemembersFolder(Options.AddMode)) {
            WritePath(SecDirectories, "AddDir", LongPathForm(Options.AddDir));
        }
        if (RemembersFolder(Options.ExtractMode)) {
            WritePath(SecDirectories, "ExtractDir", LongPathForm(Options.ExtractDir));
        }
        // TempDir is written whatever the modes.
        WritePath(SecDirectories, "TempDir", LongPathForm(Options.TempDir));
    });
}

bool LoadMRUList(TOptions& Options) {
    // Cleared before the guarded body, so a failure leaves the list empty or partly filled.
    Options.MRUFiles.clear();
    return Guarded([&] {
        // Reads Item0 to Item(MaxRecentFiles - 1); missing or empty entries are skipped, so gaps
        // close up.
        for (std::size_t i = 0; i < MaxRecentFiles; ++i) {
            const std::string name = ReadPath(SecMRUFiles, ("Item" + std::to_string(i)).c_str(), "");
            if (!name.empty()) {
                Options.MRUFiles.push_back(name);
            }
        }
    });
}

bool SaveMRUList(TOptions& Options) {
    return Guarded([&] {
        TdmMain& s = Store();
        // Erasing the whole section leaves no plain paths behind, so MarkEscapedPaths with no
        // names only writes the mark.
        if (s.SectionExists(SecMRUFiles)) {
            s.EraseSection(SecMRUFiles);
        }
        MarkEscapedPaths(SecMRUFiles, {});
        for (std::size_t i = 0; i < Options.MRUFiles.size(); ++i) {
            WritePath(SecMRUFiles, "Item" + std::to_string(i), Options.MRUFiles[i]);
        }
    });
}

bool LoadProgramOptions(TOptions& Options) {
    return Guarded([&] {
        // DefaultViewerProgram runs on every load, even when Viewer is stored, because it is
        // evaluated as an argument.
        Options.Viewer = ReadPath(SecPrograms, "Viewer", DefaultViewerProgram());
        Options.ScannerType = ReadNumber(SecPrograms, "ScannerType", 0);
        Options.VirusScanner = ReadPath(SecPrograms, "VirusScanner", "");
        // VirusParams is read and written as plain text, not as a path.
        Options.VirusParams = ReadPlain(SecPrograms, "VirusParams", "");
        ReadOptionBool(SecPrograms, "VirusRunMinimized", Options.VirusRunMinimized, false);
    });
}

bool SaveProgramOptions(TOptions& Options) {
    return Guarded([&] {
        TdmMain& s = Store();
        // This section is not erased, so the stored paths are rewritten escaped before the mark is
        // set.
        MarkEscapedPaths(SecPrograms, {"Viewer", "VirusScanner"});
        WritePath(SecPrograms, "Viewer", Options.Viewer);
        WriteNumber(SecPrograms, "ScannerType", Options.ScannerType);
        WritePath(SecPrograms, "VirusScanner", Options.VirusScanner);
        s.WriteString(SecPrograms, "VirusParams", Options.VirusParams);
        WriteOptionBool(SecPrograms, "VirusRunMinimized", Options.VirusRunMinimized);
    });
}

bool LoadFavorites(TOptions& Options) {
    Options.Favorites.Clear();
    return Guarded([&] {
        TdmMain& s = Store();
        // file1 .. file10 may have gaps; past them the list goes on for as long as the
        // saver numbered it, so a list longer than ten comes back whole.
        for (std::size_t i = 1;; ++i) {
            const std::string key = "file" + std::to_string(i);
            // file1 to file10 are always tried; beyond them the loop stops at the first missing
            // key, so file11 and file12 present with file13 absent loads up to file12. Add sorts
            // the names and drops case-insensitive duplicates.
            if (i > 10 && !s.ValueExists(SecFavorites, key)) {
                break;
            }
            const std::string name = ReadPath(SecFavorites, key.c_str(), "");
            if (!name.empty()) {
                Options.Favorites.Add(name);
            }
        }
    });
}

bool SaveFavorites(TOptions& Options) {
    return Guarded([&] {
        TdmMain& s = Store();
        if (s.SectionExists(SecFavorites)) {
            s.EraseSection(SecFavorites);
        }
        MarkEscapedPaths(SecFavorites, {});
        // Written as file1 to fileN in sorted order without gaps, so LoadFavorites reads every
        // entry back.
        for (std::size_t i = 0; i < Options.Favorites.Count(); ++i) {
            WritePath(SecFavorites, "file" + std::to_string(i + 1), Options.Favorites[i]);
        }
    });
}

bool LoadShellExtOptions(TOptions& Options) {
    return Guarded([&] { LoadBools(SecShellExts, Options, ShellExtBools); });
}

bool SaveShellExtOptions(TOptions& Options) {
    return Guarded([&] { SaveBools(SecShellExts, Options, ShellExtBools); });
}

bool LoadOptions(TOptions& Options) {
    // Each loader is called before && tests ok, so every section loads even after an earlier one
    // fails.
    bool ok = LoadListViewOptions(Options);
    ok = LoadCompressionOptions(Options) && ok;
    ok = LoadDirectoryOptions(Options) && ok;
    ok = LoadMRUList(Options) && ok;
    ok = LoadProgramOptions(Options) && ok;
    ok = LoadFavorites(Options) && ok;
    ok = LoadShellExtOptions(Options) && ok;
    return ok;
}

bool SaveOptions(TOptions& Options) {
    // Without a store nothing is written and the save reports failure.
    if (dmMain == nullptr) {
        return false;
    }
    // One rewrite of the settings file for the whole save.
    dmMain->BeginUpdate();
    bool ok = SaveListViewOptions(Options);
    ok = SaveCompressionOptions(Options) && ok;
    ok = SaveDirectoryOptions(Options) && ok;
    ok = SaveMRUList(Options) && ok;
    ok = SaveProgramOptions(Options) && ok;
    ok = SaveFavorites(Options) && ok;
    ok = SaveShellExtOptions(Options) && ok;
    try {
        // A failure to write the collected changes also makes the save report false.
        dmMain->EndUpdate();
    } catch (const std::exception&) {
        ok = false;
    }
    return ok;
}

} // namespace vesk
