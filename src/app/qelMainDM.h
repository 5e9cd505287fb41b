// The options store: the settings file "Vesk.ini" in the settings folder, or, once on
// the first run, the product's registry key, read only. Every option, the Extract
// dialog's folder history ("ExtractMRU") and the main window's placement ("MainForm")
// reach the disk through the one instance dmMain.
#pragma once

#include "inifile/IniFiles.h"
#include "qelGlobal.h"
#include "rtl/Classes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vesk {

// The settings file's name: one spelling for the first-run test and for the store.
inline constexpr std::string_view SettingsFileName = "Vesk.ini";
// Below HKEY_CURRENT_USER; the installer fills it.
inline constexpr std::string_view ProductRegistryKey = "\\Software\\Orlum Software\\Vesk";

class TdmMain : public TComponent {
public:
    // Runs DataModuleCreate; becomes dmMain when there is none yet.
    TdmMain();
    ~TdmMain() override;

    // Creates the settings folder with its parents (a failure shows at the first
    // write) and points the store at the settings file.
    void DataModuleCreate();
    // Each takes effect at the next operation, which opens the store anew; changes
    // still pending for the settings file are written first.
    void UseIni();
    void UseRegistry();
    bool IsRegistry() const { return FMode == TMode::Registry; }
    // SettingsFolder + "/Vesk.ini".
    static std::string IniFileName();

    bool SectionExists(const std::string& Section);
    bool ValueExists(const std::string& Section, const std::string& Name);
    // Default when the value is missing. In registry mode a value that is not a string
    // raises EConvertError "Invalid data type for '%s'".
    std::string ReadString(const std::string& Section, const std::string& Name, const std::string& Default);
    // Default when missing or not an integer.
    std::int32_t ReadInteger(const std::string& Section, const std::string& Name, std::int32_t Default);
    bool ReadBool(const std::string& Section, const std::string& Name, bool Default);
    // Writes go through to the settings file at once, or at the end of the outermost
    // BeginUpdate/EndUpdate bracket. In registry mode they raise ERegistryException.
    void EraseSection(const std::string& Section);
    void WriteString(const std::string& Section, const std::string& Name, const std::string& Value);
    void WriteInteger(const std::string& Section, const std::string& Name, std::int32_t Value);
    void WriteBool(const std::string& Section, const std::string& Name, bool Value);

    void BeginUpdate();
    // Writes the bracket's changes; the exception of a failed write passes on, and the
    // bracket is closed either way.
    void EndUpdate();

private:
    enum class TMode { Ini, Registry };
    TIniFile& Ini();
    void CloseIni();
    std::string KeyOf(const std::string& Section) const;
    [[noreturn]] void RefuseWrite(const std::string& Name) const;

    TMode FMode = TMode::Ini;
    std::unique_ptr<TIniFile> FIni; // null until the next operation opens it
    int FUpdateCount = 0;
};

extern TdmMain* dmMain;

// The first-run rule of start-up: when no settings file exists the options come once
// from the registry and the store returns to the file; otherwise from the file. A
// failure shows "Registry access denied. Could not access Vesk settings." and the
// program goes on with what was read. Returns LoadOptions' result.
bool LoadOptionsAtStartup(TOptions& Options);
// SaveOptions, with the same message when it fails (at exit and after Preferences).
bool SaveOptionsAndReport(TOptions& Options);

} // namespace vesk
