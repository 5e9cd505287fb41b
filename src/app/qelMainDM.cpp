/*
 * Keeps the options store as a settings file that opens when first used, or as the product's
 * registry key, which is read only. Reads follow the mode, and writes reach only the file. Ini()
 * creates the file object and repeats any open BeginUpdate brackets on it. CloseIni flushes and
 * drops it when the mode changes, and the destructor also flushes it. LoadOptionsAtStartup uses
 * the registry for one load when no settings file exists, then switches back to the file.
 */
#include "qelMainDM.h"

#include "qelUtil.h"
#include "registry/Registry.h"

#include <sys/stat.h>

namespace vesk {

// The first TdmMain sets this, and it returns to null when that instance is destroyed.
TdmMain* dmMain = nullptr;

TdmMain::TdmMain() {
    SetName("dmMain");
    DataModuleCreate();
    // A later instance leaves the existing dmMain in place.
    if (dmMain == nullptr) {
        dmMain = this;
    }
}

TdmMain::~TdmMain() {
    if (dmMain == this) {
        dmMain = nullptr;
    }
    if (FIni && FIni->HasPendingChanges()) {
        try {
            FIni->UpdateFile();
        } catch (const std::exception&) {
            // Nobody is left to tell; the next save writes them again.
        }
    }
}

void TdmMain::DataModuleCreate() {
    ForceDirectories(SettingsFolder);
    UseIni();
}

void TdmMain::UseIni() {
    // Dropping the file object makes the next Ini() call read it from disk again.
    CloseIni();
    FMode = TMode::Ini;
}

void TdmMain::UseRegistry() {
    CloseIni();
    FMode = TMode::Registry;
}

void TdmMain::CloseIni() {
    if (FIni && FIni->HasPendingChanges()) {
        FIni->UpdateFile();
    }
    FIni.reset();
}

std::string TdmMain::IniFileName() {
    return SettingsFolder + "/" + std::string(SettingsFileName);
}

TIniFile& TdmMain::Ini() {
    if (!FIni) {
        FIni = std::make_unique<TIniFile>(IniFileName());
        // The certificate passwords are read straight from the file when the
        // certificates are loaded; the options store never needs them in memory.
        FIni->KeepSectionOnDiskOnly(std::string(CertificateSection));
        // Brackets opened while no file object existed are repeated here. With FUpdateCount 2 the
        // new file gets two BeginUpdate calls, so writes still wait for the outermost EndUpdate.
        for (int i = 0; i < FUpdateCount; ++i) {
            FIni->BeginUpdate();
        }
    }
    return *FIni;
}

std::string TdmMain::KeyOf(const std::string& Section) const {
    // With Section "Compression" the key is ProductRegistryKey followed by "\Compression", below
    // HKEY_CURRENT_USER.
    return std::string(ProductRegistryKey) + "\\" + Section;
}

void TdmMain::RefuseWrite(const std::string& Name) const {
    throw ERegistryException(Format("Failed to set data for '%s'", {Name}));
}

bool TdmMain::SectionExists(const std::string& Section) {
    if (FMode == TMode::Ini) {
        return Ini().SectionExists(Section);
    }
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_CURRENT_USER);
    return reg.KeyExists(KeyOf(Section));
}

bool TdmMain::ValueExists(const std::string& Section, const std::string& Name) {
    if (FMode == TMode::Ini) {
        return Ini().ValueExists(Section, Name);
    }
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_CURRENT_USER);
    return reg.OpenKeyReadOnly(KeyOf(Section)) && reg.ValueExists(Name);
}

std::string TdmMain::ReadString(const std::string& Section, const std::string& Name,
                                const std::string& Default) {
    if (FMode == TMode::Ini) {
        return Ini().ReadString(Section, Name, Default);
    }
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_CURRENT_USER);
    // A missing key or value gives Default. Only a present value of the wrong type raises an
    // error.
    if (!reg.OpenKeyReadOnly(KeyOf(Section)) || !reg.ValueExists(Name)) {
        return Default;
    }
    const TRegDataType type = reg.GetDataType(Name);
    if (type != TRegDataType::rdString && type != TRegDataType::rdExpandString) {
        throw EConvertError(Format("Invalid data type for '%s'", {Name}));
    }
    return reg.ReadString(Name);
}

std::int32_t TdmMain::ReadInteger(const std::string& Section, const std::string& Name, std::int32_t Default) {
    if (FMode == TMode::Ini) {
        return Ini().ReadInteger(Section, Name, Default);
    }
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(KeyOf(Section)) || !reg.ValueExists(Name)) {
        return Default;
    }
    switch (reg.GetDataType(Name)) {
    case TRegDataType::rdInteger:
        return reg.ReadInteger(Name);
    case TRegDataType::rdString:
    case TRegDataType::rdExpandString: {
        std::int32_t v = 0;
        // A string value is converted: "12" gives 12, and "abc" gives Default.
        return TryStrToInt(reg.ReadString(Name), v) ? v : Default;
    }
    default:
        return Default;
    }
}

bool TdmMain::ReadBool(const std::string& Section, const std::string& Name, bool Default) {
    // A Default of true is passed as 1. Any stored nonzero value, such as 2, reads as true.
    return ReadInteger(Section, Name, Default ? 1 : 0) != 0;
}

void TdmMain::EraseSection(const std::string& Section) {
    if (FMode == TMode::Registry) {
        // RefuseWrite always throws, so registry mode never reaches the file write below.
        RefuseWrite(Section);
    }
    Ini().EraseSection(Section);
}

void TdmMain::WriteString(const std::string& Section, const std::string& Name, const std::string& Value) {
    if (FMode == TMode::Registry) {
        RefuseWrite(Name);
    }
    Ini().WriteString(Section, Name, Value);
}

void TdmMain::WriteInteger(const std::string& Section, const std::string& Name, std::int32_t Value) {
    if (FMode == TMode::Registry) {
        RefuseWrite(Name);
    }
    Ini().WriteInteger(Section, Name, Value);
}

void TdmMain::WriteBool(const std::string& Section, const std::string& Name, bool Value) {
    if (FMode == TMode::Registry) {
        RefuseWrite(Name);
    }
    Ini().WriteBool(Section, Name, Value);
}

void TdmMain::BeginUpdate() {
    ++FUpdateCount;
    if (FIni) {
        FIni->BeginUpdate();
    }
}

void TdmMain::EndUpdate() {
    // An unmatched EndUpdate is ignored, so the count never drops below zero.
    if (FUpdateCount == 0) {
        return;
    }
    --FUpdateCount;
    if (FIni) {
        FIni->EndUpdate();
    }
}

bool LoadOptionsAtStartup(TOptions& Options) {
    // Anything under the settings file's name, even something that cannot be read,
    // means the import has happened; only a missing name starts it.
    struct stat st {};
    // lstat does not follow a symbolic link, so even a dangling link at the file's name counts as
    // present.
    const bool firstRun = ::lstat(TdmMain::IniFileName().c_str(), &st) != 0;
    bool ok;
    // Without a dmMain the mode cannot be switched, so the load runs as in the other branch.
    if (firstRun && dmMain != nullptr) {
        dmMain->UseRegistry();
        ok = LoadOptions(Options);
        // Returning to file mode straight after the load sends later writes and saves to the
        // settings file.
        dmMain->UseIni();
    } else {
        ok = LoadOptions(Options);
    }
    if (!ok) {
        ShowErrorMessage(std::string(SRegistryAccessDenied), false);
    }
    return ok;
}

bool SaveOptionsAndReport(TOptions& Options) {
    const bool ok = SaveOptions(Options);
    if (!ok) {
        ShowErrorMessage(std::string(SRegistryAccessDenied), false);
    }
    return ok;
}

} // namespace vesk
