// The options record with its one instance ProgramOptions, its two sets of defaults,
// the column record and its text form, the method names of the archive list, and the
// program-wide globals that the main window, the views and the dialogs share. The
// group loaders and savers that move the record to and from the store are here too;
// the store itself is TdmMain (qelMainDM).
#pragma once

#include "cryptoapi/CryptoApi.h"
#include "qelDesktop.h"
#include "qelStrings.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// A colour as the platform keeps it: 0x00BBGGRR, or a system colour 0xFF0000nn
// (negative as a signed number) that the views resolve from the desktop's palette.
using TColor = std::int32_t;
constexpr TColor clActiveCaption = static_cast<TColor>(0xFF000002u);
constexpr TColor clWindow = static_cast<TColor>(0xFF000005u);
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008u);
constexpr TColor SortColumnColour = 0xF7F7F7; // RGB 247, 247, 247

// One column of the archive list.
struct TColumnRec {
    bool Visible = false;
    std::uint8_t Index = 0;
    std::uint16_t Width = 0;
    std::string Align; // "L" or "R"
    bool operator==(const TColumnRec&) const = default;
};

// A list of texts kept sorted, comparing without regard to ASCII case, in which an
// added duplicate is dropped without an error.
class TFavoritesList {
public:
    // The position of the text, or of the equal one already there.
    std::size_t Add(const std::string& S);
    // -1 when absent.
    int IndexOf(const std::string& S) const;
    void Delete(std::size_t Index) { FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(Index)); }
    void Clear() { FItems.clear(); }
    std::size_t Count() const { return FItems.size(); }
    const std::string& operator[](std::size_t Index) const { return FItems[Index]; }
    const std::vector<std::string>& Strings() const { return FItems; }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }
    bool operator==(const TFavoritesList&) const = default;

private:
    std::vector<std::string> FItems;
};

// The persisted user options. A new record is all zero, false and empty, which is
// what the program starts from before the loaders run.
struct TOptions {
    bool ShowGridLines = false;
    bool ShowIcons = false;
    bool ShowAddDlg = false;
    bool FullRowSelect = false;
    bool LowerCaseNames = false;
    bool FlatScrollBars = false;
    bool FlatHeaderStyle = false;
    // By position: 0 Name, 1 type, 2 Modified, 3 Size, 4 Ratio, 5 Packed, 6 CRC,
    // 7 Method, 8 Attributes, 9 Path.
    std::array<TColumnRec, 10> Columns{};
    bool ColFlag = false;
    std::uint8_t MenuStyle = 0;
    bool PasswordMask = false;
    bool ShowComment = false;
    std::uint8_t EncryptionType = 0;
    std::uint8_t EncryptionMethod = 0;
    std::uint8_t CompLevel = 0;
    std::uint8_t Action = 0;
    std::uint8_t CompMethod = 0;
    std::uint8_t Spanning = 0;
    bool UseEncryption = false;
    bool IncludeSubfolders = false;
    bool IncludeSystemFiles = false;
    bool SaveFullPath = false;
    bool StoreDOSName = false;
    bool IncludeArchiveSet = false;
    bool ResetArchiveBit = false;
    std::int32_t AddMode = 0;
    std::int32_t OpenMode = 0;
    std::int32_t ExtractMode = 0;
    std::string ZipDir;
    std::string AddDir;
    std::string ExtractDir;
    std::string TempDir;
    std::vector<std::string> MRUFiles; // most recent first
    TColor ColourSelBar = 0;
    TColor ColourSortCol = 0;
    TColor ColourListView = 0;
    TColor ColourText = 0;
    std::string Viewer;
    std::int32_t ScannerType = 0;
    std::string VirusScanner;
    std::string VirusParams;
    bool VirusRunMinimized = false;
    std::int32_t ViewOption = 0;
    TFavoritesList Favorites;
    bool UseShellExts = false;
    bool OpenVesk = false;
    bool TestArchive = false;
    bool EncryptArchive = false;
    bool ExtractFiles = false;
    bool ExtractHere = false;
    bool ExtractTo = false;
    bool AddExisting = false;
    bool AddNew = false;
    bool ZipEmail = false;
    bool OptionsItem = false;
    bool CheckAssociations = false;
    std::uint8_t StartupAction = 0;
    bool StayOnTop = false;
    bool UseOEMConversion = false;
    bool ExtractCorruptFiles = false;
    bool UseOldLimits = false;
    bool SplashScreen = false;
    bool ShowWarning = false;
    bool UseRecBin = false;
    bool WavCompression = false;
    bool JpegCompression = false;
    bool UseUTF8 = false;
    bool SignFiles = false;
    bool StoreFiles = false;
    bool ForceXPDialogs = false;

    bool operator==(const TOptions&) const = default;
};

// Folder modes of AddMode, OpenMode and ExtractMode.
enum : std::int32_t {
    fldMostRecent = 0,
    fldDocuments = 1,
    fldActiveArchive = 2,
    fldSystemDefault = 3,
    fldSpecified = 4
};

// Handles of the certificate interface.
using TCertStoreHandle = HCERTSTORE;
using TCertContextHandle = PCCERT_CONTEXT;

// A certificate imported from a PKCS #12 file.
struct TPersonalCertRec {
    TCertStoreHandle Store = nullptr;
    TCertContextHandle Context = nullptr; // not owned
    std::string SubjectName;
    std::string Thumbprint; // the certificate's SHA-1 hash, raw bytes
    double ValidFrom = 0;   // TDateTime, local time
    double ValidTo = 0;
};

class TdmMain;
class TfrmExtract;

// --- Program-wide globals (GUI thread) ---------------------------------------------

extern TOptions ProgramOptions;
extern std::uint8_t BusyFlag;          // 1 while an archive operation runs
extern TWindowHandle MainWindowHandle; // none until the main window exists
extern std::string ProgramFolder;      // trailing "/"
extern std::string WindowsFolder;      // where system programs live, trailing "/"
extern std::string SettingsFolder;     // no trailing "/"
extern std::string LastArchiveFolder;  // empty before the first archive
extern std::string ShellExtensionFileName;
extern TPersonalCertRec MasterKeyCert;
extern TPersonalCertRec PersonalCert;
extern bool MasterKeyCertLoaded;
extern bool PersonalCertLoaded;
// The three stores below are kept with the CryptoAPI layer (qelCryptoAPI), which
// searches them; start-up fills them and the finalization closes them.
extern TCertStoreHandle MasterKeyStore;
extern TCertStoreHandle PersonalStore;
extern TCertStoreHandle MakerRootStore;
extern TfrmExtract* ExtractFormGlobal; // the one Extract dialog of the run; not owned here
extern std::string ApplicationTitle;   // the application object's title

// What the archive views show in the Method column, by method index.
inline constexpr const std::array<std::string_view, 28>& MethodNames = SMethodNames;

// The largest number of recent archives kept.
constexpr std::size_t MaxRecentFiles = 10;

// The start-up part of the globals: folders, cleared flags, a zero options record with
// fresh lists, no main window, the shell extension's file name. The certificates are
// loaded by their own routines afterwards.
void InitializeGlobals();

// --- Certificates opened at start-up ------------------------------------------------

// The files, in SettingsFolder (the two PKCS #12 files) and ProgramFolder.
inline constexpr std::string_view MasterKeyCertFileName = "masterkey.pfx";
inline constexpr std::string_view PersonalCertFileName = "personal.pfx";
inline constexpr std::string_view MakerCertFileName = "orlum.cer";

// The passwords of the two PKCS #12 files are settings, not texts of the program: keys
// "MasterKeyPassword" and "PersonalPassword" of the section "Certificates" of the
// settings file, read when the certificates are loaded and never written, logged or
// shown. Without them the values the files have always been made with apply.
inline constexpr std::string_view CertificateSection = "Certificates";
inline constexpr std::string_view MasterKeyPasswordKey = "MasterKeyPassword";
inline constexpr std::string_view PersonalPasswordKey = "PersonalPassword";
std::string MasterKeyCertificatePassword();
std::string PersonalCertificatePassword();

// The self-extractor stubs ship in "sfxdat.bin" of ProgramFolder, a ZIP file whose
// entry "sfx.exe" is encrypted. Its password is a setting like the certificate
// passwords: key "ContainerPassword" of the section "SelfExtractor", read when a stub
// is needed and never written, logged or shown; without it the value the build makes
// the container with applies.
inline constexpr std::string_view SfxContainerFileName = "sfxdat.bin";
inline constexpr std::string_view SfxStubEntryName = "sfx.exe";
inline constexpr std::string_view SfxSection = "SelfExtractor";
inline constexpr std::string_view SfxContainerPasswordKey = "ContainerPassword";
std::string SfxContainerPassword();
// The value the build makes the container with.
std::string_view DefaultSfxContainerPassword();

// Imports "masterkey.pfx" (or "personal.pfx") from SettingsFolder with Password, keys
// kept in memory only; on success the record holds the store, the first certificate's
// context (valid while the store is open), its subject name, validity in local time
// and SHA-1 thumbprint, MasterKeyStore (PersonalStore) is the store and the loaded
// flag is set. A missing, unreadable or undecodable file, a wrong password or a file
// without a certificate only leaves the flag false; nothing is shown or raised. A store
// that was imported but holds no certificate stays in the record.
void LoadMasterKeyCertificate(const std::string& Password);
void LoadPersonalCertificate(const std::string& Password);
// MakerRootStore := "orlum.cer" of ProgramFolder as a read-only store; null when the
// file is missing or is not a certificate file.
void OpenMakerCertStore();
// The three routines above in their order, with the passwords of the settings.
void LoadStartupCertificates();
// The end of the run: the recent and favourites lists are emptied, the three stores
// closed (each only when set) and the certificate globals cleared.
void FinalizeGlobals();

// --- Defaults ------------------------------------------------------------------------

// Resets every field to the installation defaults (the "Set Installation Defaults..."
// command); start-up never uses it.
void SetDefaultOptions(TOptions& Options);
// Column at Position (0..9) as installed.
TColumnRec DefaultColumn(int Position);
void SetDefaultColumns(TOptions& Options);
// "index,align,width,T|F".
std::string ColumnRecToStr(const TColumnRec& Column);
// EConvertError when the text is not four comma-separated parts or a number does not
// convert.
TColumnRec StrToColumnRec(const std::string& Text);
TFavoritesList CreateFavoritesList();
// The viewer a new installation uses: a text editor of the system, else the desktop's
// opener.
std::string DefaultViewerProgram();

// Puts FileName at the top of a recent list: an equal entry moves up, others move down
// and those past MaxRecentFiles drop off the end. Paths compare with case, as the file
// system does.
void AddToRecentList(std::vector<std::string>& List, const std::string& FileName);

// --- Persistence through dmMain ----------------------------------------------------

// Field := the store's Boolean (any integer other than 0 is true; text that is not an
// integer gives Default).
void ReadOptionBool(const std::string& Section, const std::string& Name, bool& Field, bool Default);
void WriteOptionBool(const std::string& Section, const std::string& Name, bool Value);

// Each group returns true when it ran without an exception. A value that cannot be
// read in its form gives that key's default and the group reads on.
bool LoadListViewOptions(TOptions& Options);
bool LoadCompressionOptions(TOptions& Options);
bool LoadDirectoryOptions(TOptions& Options);
bool LoadMRUList(TOptions& Options);
bool LoadProgramOptions(TOptions& Options);
bool LoadFavorites(TOptions& Options);
bool LoadShellExtOptions(TOptions& Options);
bool SaveListViewOptions(TOptions& Options);
bool SaveCompressionOptions(TOptions& Options);
bool SaveDirectoryOptions(TOptions& Options);
bool SaveMRUList(TOptions& Options);
bool SaveProgramOptions(TOptions& Options);
bool SaveFavorites(TOptions& Options);
bool SaveShellExtOptions(TOptions& Options);

// All seven loaders in order, every one even after a failure; true when all succeeded.
bool LoadOptions(TOptions& Options);
// All seven savers, written to the file in one go; true when all succeeded and the
// file was written.
bool SaveOptions(TOptions& Options);

} // namespace vesk
